#!/usr/bin/env python3
"""Writes N generated messages into a Maildir, for the index benchmarks.

  bench/index_gen.py MAILDIR N [--seed S] [--start K]

Each message is 2-20 KB: Chinese and English text, 30 % HTML (half of them HTML only, half
multipart/alternative), 10 % with an attachment, threads with In-Reply-To and References
(about half the messages are replies), Chinese names as encoded words, dates over two years.
Files go to cur/ with flags (most read, some flagged) or to new/. The same N and seed give the
same Maildir. --start numbers the messages from K, so that a second call adds new ones.
"""
import argparse
import base64
import os
import random

EN = ("the report delivery quarterly meeting schedule budget review project release server "
      "customer invoice contract design update please attached find below thanks regards team "
      "office travel plan draft final version numbers sales market support ticket issue fixed "
      "tomorrow today week month morning afternoon agenda minutes notes question answer data "
      "analysis results summary proposal approval deadline priority status change request").split()
ZH = ("季度 报告 会议 安排 预算 审核 项目 发布 服务器 客户 发票 合同 设计 更新 请 查看 附件 "
      "谢谢 团队 办公室 出差 计划 草稿 最终 版本 数据 销售 市场 支持 问题 修复 明天 今天 本周 "
      "本月 上午 下午 议程 纪要 答复 分析 结果 总结 建议 批准 截止 优先 状态 变更 申请 通知 "
      "财务 部门 经理 同事 邮件 系统 测试 上线 培训 合作 北京 上海 深圳").split()
NAMES_ZH = ["林伟", "王芳", "张丽", "刘洋", "陈静", "杨帆", "赵磊", "黄敏", "周杰", "吴昊"]
NAMES_EN = ["Alice Smith", "Bob Jones", "Carol White", "David Brown", "Eve Miller",
            "Frank Wilson", "Grace Lee", "Henry Clark", "Ivy Hall", "Jack King"]
ATTACH = ["报告.pdf", "report.pdf", "budget.xlsx", "合同草稿.docx", "photo.jpg", "notes.txt"]
DAYS = ["Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"]
MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"]


def encoded_word(text):
    return "=?UTF-8?B?" + base64.b64encode(text.encode()).decode() + "?="


def sentence(rnd, chinese):
    if chinese:
        return "".join(rnd.choices(ZH, k=rnd.randint(6, 16))) + "。"
    words = rnd.choices(EN, k=rnd.randint(6, 16))
    return " ".join(words).capitalize() + "."


def paragraphs(rnd, size):
    out, n = [], 0
    while n < size:
        chinese = rnd.random() < 0.5
        p = "".join(sentence(rnd, chinese) for _ in range(rnd.randint(2, 6)))
        if not chinese:
            p = " ".join(sentence(rnd, False) for _ in range(rnd.randint(2, 6)))
        out.append(p)
        n += len(p.encode())
    return out


def wrap(text, width=76):
    # Lines under the 998-byte limit, cut at characters.
    lines, line = [], ""
    for ch in text:
        line += ch
        if len(line.encode()) >= width:
            lines.append(line)
            line = ""
    if line:
        lines.append(line)
    return "\n".join(lines)


def date_header(t):
    import time
    tm = time.gmtime(t + 8 * 3600)
    return "%s, %d %s %d %02d:%02d:%02d +0800" % (DAYS[tm.tm_wday], tm.tm_mday, MONTHS[tm.tm_mon - 1],
                                                 tm.tm_year, tm.tm_hour, tm.tm_min, tm.tm_sec)


def message(rnd, i, threads, t):
    chinese_sender = rnd.random() < 0.5
    name = rnd.choice(NAMES_ZH if chinese_sender else NAMES_EN)
    addr = "user%d@example.%s" % (rnd.randint(1, 200), "cn" if chinese_sender else "com")
    from_h = (encoded_word(name) if chinese_sender else '"%s"' % name) + " <%s>" % addr
    mid = "<gen.%d@kvmail.example>" % i
    headers = ["From: " + from_h, "To: team%d@example.com" % rnd.randint(1, 20),
               "Date: " + date_header(t), "Message-ID: " + mid]
    if threads and rnd.random() < 0.5:
        parent = rnd.choice(threads[-200:])
        refs = (parent["refs"] + [parent["mid"]])[-10:]
        subject = "Re: " + parent["subject"] if rnd.random() < 0.7 else "回复：" + parent["subject"]
        headers += ["In-Reply-To: " + parent["mid"], "References: " + " ".join(refs)]
        entry = {"mid": mid, "refs": refs, "subject": parent["subject"]}
    else:
        subject = (sentence(rnd, True)[:-1][:20] if rnd.random() < 0.5
                   else " ".join(rnd.choices(EN, k=rnd.randint(3, 7))).capitalize())
        entry = {"mid": mid, "refs": [], "subject": subject}
    threads.append(entry)
    headers.append("Subject: " + (encoded_word(subject) if not subject.isascii() else subject))
    headers.append("MIME-Version: 1.0")

    size = rnd.randint(2000, 20000)
    attach = rnd.random() < 0.10
    html = rnd.random() < 0.30
    text_size = size - (len(headers) * 60) - (size // 3 if attach else 0)
    paras = paragraphs(rnd, max(300, text_size if not html else text_size // 2))
    plain = wrap("\n\n".join(paras))
    html_body = wrap("<html><head><style>p{margin:0}</style></head><body>" +
                     "".join("<p>%s</p>" % p for p in paras) + "</body></html>")
    text_part = "Content-Type: text/plain; charset=UTF-8\nContent-Transfer-Encoding: 8bit\n\n" + plain
    html_part = "Content-Type: text/html; charset=UTF-8\nContent-Transfer-Encoding: 8bit\n\n" + html_body
    if html and rnd.random() < 0.5:
        body_part = html_part
    elif html:
        body_part = ("Content-Type: multipart/alternative; boundary=\"alt%d\"\n\n--alt%d\n%s\n--alt%d\n%s\n--alt%d--"
                     % (i, i, text_part, i, html_part, i))
    else:
        body_part = text_part
    if attach:
        name = rnd.choice(ATTACH)
        data = base64.encodebytes(rnd.randbytes(max(500, size // 3))).decode()
        fname = encoded_word(name) if not name.isascii() else name
        body = ("Content-Type: multipart/mixed; boundary=\"mix%d\"\n\n--mix%d\n%s\n--mix%d\n"
                "Content-Type: application/octet-stream\nContent-Disposition: attachment; filename=\"%s\"\n"
                "Content-Transfer-Encoding: base64\n\n%s--mix%d--\n" % (i, i, body_part, i, fname, data, i))
        return "\n".join(headers) + "\n" + body
    return "\n".join(headers) + "\n" + body_part + "\n"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("maildir")
    ap.add_argument("count", type=int)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--start", type=int, default=0)
    a = ap.parse_args()
    rnd = random.Random(a.seed * 1000003 + a.start)
    for sub in ("tmp", "new", "cur"):
        os.makedirs(os.path.join(a.maildir, sub), mode=0o700, exist_ok=True)
    threads = []
    t0 = 1735689600  # 2025-01-01
    for i in range(a.start, a.start + a.count):
        t = t0 + i * 600 + rnd.randint(0, 599)
        # 2-20 KB each: a draw outside is drawn again (its thread entry with it).
        for _ in range(20):
            data = message(rnd, i, threads, t).encode()
            if 2048 <= len(data) <= 20480:
                break
            threads.pop()
        r = rnd.random()
        if r < 0.05:
            path = os.path.join(a.maildir, "new", "%d.M%dP1.gen" % (t, i))
        else:
            flags = "S" if r < 0.85 else ("FS" if r < 0.9 else "")
            path = os.path.join(a.maildir, "cur", "%d.M%dP1.gen:2,%s" % (t, i, flags))
        with open(path, "wb") as f:
            f.write(data)
        os.utime(path, (t, t))


if __name__ == "__main__":
    main()
