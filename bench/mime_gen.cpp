// Writes the large benchmark messages into a folder: same bytes on every run (fixed seed),
// so figures from different machines and days compare.
//
//   mime_gen DIR
//
// DIR/big_mixed_100mb.eml   mixed: alternative + a 75 MB base64 attachment + more, ~100 MB
// DIR/big_mixed_10mb.eml    the same shape at a tenth, for the linearity check
// DIR/qp_html_20mb.eml      alternative with 20 MB of quoted-printable HTML (and a 2 MB one)
// DIR/qp_html_100mb.eml     the same with 100 MB of quoted-printable HTML
// DIR/text_100mb.eml        one 100 MB plain UTF-8 text body, 8bit
// DIR/parts_10000.eml       10,000 parts (and parts_1000.eml)
// DIR/parts_10000_long.eml  10,000 parts whose texts are twice as long, ~11 MB
// DIR/headers_50000.eml     50,000 header lines, folded ones and encoded words (and 5,000)
// DIR/folder/NNNNN.eml      10,000 typical 5-50 KB messages of the usual client shapes
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "BenchEncoders.h"

namespace {

using kv::bench::QuotedPrintable;

class TRandom {
 public:
  explicit TRandom(std::uint64_t seed) : state_(seed) {}
  std::uint64_t Next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    return state_;
  }
  std::size_t Below(std::size_t n) { return static_cast<std::size_t>(Next() % n); }

 private:
  std::uint64_t state_;
};

constexpr std::string_view kWords[] = {
    "the",      "report",   "meeting", "project", "schedule", "budget", "please", "review",
    "attached", "quarter",  "numbers", "team",    "release",  "server", "update", "customer",
    "会议",     "报告",     "附件",    "预算",    "客户",     "明天",   "谢谢",   "项目",
    "and",      "tomorrow", "morning", "draft",   "contract", "final",  "version"};

std::string Words(TRandom& rnd, std::size_t bytes, std::size_t lineWidth) {
  std::string out;
  std::size_t col = 0;
  while (out.size() < bytes) {
    std::string_view w = kWords[rnd.Below(std::size(kWords))];
    if (col + w.size() + 1 > lineWidth) {
      out += "\r\n";
      col = 0;
    } else if (col > 0) {
      out += ' ';
      ++col;
    }
    out += w;
    col += w.size();
  }
  out += "\r\n";
  return out;
}

std::string RandomBytes(TRandom& rnd, std::size_t n) {
  std::string out(n, '\0');
  for (std::size_t i = 0; i < n; i += 8) {
    std::uint64_t v = rnd.Next();
    for (std::size_t k = 0; k < 8 && i + k < n; ++k) out[i + k] = static_cast<char>(v >> (8 * k));
  }
  return out;
}

std::string Base64Lines(std::string_view data) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve(data.size() / 57 * 78 + 80);
  std::size_t col = 0;
  for (std::size_t i = 0; i < data.size(); i += 3) {
    const std::size_t n = std::min<std::size_t>(3, data.size() - i);
    std::uint32_t v = static_cast<unsigned char>(data[i]) << 16;
    if (n > 1) v |= static_cast<unsigned char>(data[i + 1]) << 8;
    if (n > 2) v |= static_cast<unsigned char>(data[i + 2]);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += n > 1 ? kAlphabet[(v >> 6) & 63] : '=';
    out += n > 2 ? kAlphabet[v & 63] : '=';
    col += 4;
    if (col == 76) {
      out += "\r\n";
      col = 0;
    }
  }
  if (col) out += "\r\n";
  return out;
}

std::string EncodedWord(std::string_view text) {
  std::string b = Base64Lines(text);
  while (!b.empty() && (b.back() == '\n' || b.back() == '\r')) b.pop_back();
  std::string flat;
  for (char c : b)
    if (c != '\r' && c != '\n') flat += c;
  return "=?UTF-8?B?" + flat + "?=";
}

std::string CommonHeader(TRandom& rnd, std::size_t n) {
  std::string h;
  h += "Return-Path: <sender" + std::to_string(n) + "@example.com>\r\n";
  for (int r = 0; r < 3; ++r) {
    h += "Received: from relay" + std::to_string(rnd.Below(100)) + ".example.net (relay." +
         "example.net [192.0.2." + std::to_string(rnd.Below(250)) + "])\r\n";
    h += "\tby mx.example.org with ESMTPS id " + std::to_string(rnd.Next() % 1000000007) +
         "\r\n\tfor <user@example.org>; Tue, 22 Dec 2026 09:15:02 +0800\r\n";
  }
  h += "DKIM-Signature: v=1; a=rsa-sha256; c=relaxed/relaxed; d=example.com; s=sel;\r\n"
       "\th=from:to:subject:date:message-id;\r\n"
       "\tbh=47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=;\r\n"
       "\tb=dGhpcyBpcyBub3QgYSByZWFsIHNpZ25hdHVyZSBqdXN0IGZpbGxlciBieXRlcw==\r\n";
  h += "Message-ID: <" + std::to_string(rnd.Next()) + "@example.com>\r\n";
  h += "Date: Tue, 22 Dec 2026 09:15:00 +0800\r\n";
  h += "From: " + EncodedWord("李伟") + " <li.wei@example.com>\r\n";
  h += "To: " + EncodedWord("张三") + " <zhang.san@example.org>\r\n";
  h += "Subject: " + EncodedWord("季度报告 第" + std::to_string(n) + "号") + "\r\n";
  h += "MIME-Version: 1.0\r\n";
  return h;
}

std::string TextPart(std::string_view type, std::string_view cte, std::string_view body) {
  std::string p = "Content-Type: ";
  p += type;
  p += "; charset=UTF-8\r\nContent-Transfer-Encoding: ";
  p += cte;
  p += "\r\n\r\n";
  p += body;
  return p;
}

std::string AttachmentPart(std::string_view type, std::string_view name, std::string_view cte,
                           std::string_view encodedBody, std::string_view contentId = {}) {
  std::string p = "Content-Type: ";
  p += type;
  p += "; name=\"";
  p += name;
  p += "\"\r\nContent-Disposition: ";
  p += contentId.empty() ? "attachment" : "inline";
  p += "; filename=\"";
  p += name;
  p += "\"\r\n";
  if (!contentId.empty()) {
    p += "Content-ID: <";
    p += contentId;
    p += ">\r\n";
  }
  p += "Content-Transfer-Encoding: ";
  p += cte;
  p += "\r\n\r\n";
  p += encodedBody;
  return p;
}

std::string Html(TRandom& rnd, std::size_t bytes) {
  std::string h = "<html><head><meta charset=\"utf-8\"></head><body>\r\n";
  while (h.size() < bytes)
    h += "<p style=\"margin:0\">" + Words(rnd, 300, 300).substr(0, 298) + "</p>\r\n";
  h += "</body></html>\r\n";
  return h;
}

std::string Multipart(std::string_view subtype, std::string_view boundary,
                      const std::vector<std::string>& parts) {
  std::string m = "Content-Type: multipart/";
  m += subtype;
  m += ";\r\n boundary=\"";
  m += boundary;
  m += "\"\r\n\r\n";
  for (const std::string& p : parts) {
    m += "--";
    m += boundary;
    m += "\r\n";
    m += p;
  }
  m += "--";
  m += boundary;
  m += "--\r\n";
  return m;
}

std::string Alternative(TRandom& rnd, std::size_t plainBytes, std::size_t htmlBytes,
                        std::string_view boundary) {
  return Multipart(
      "alternative", boundary,
      {TextPart("text/plain", "8bit", Words(rnd, plainBytes, 72)),
       TextPart("text/html", "quoted-printable", QuotedPrintable(Html(rnd, htmlBytes)))});
}

std::string BigMixed(double scale) {
  TRandom rnd(100);
  const auto mb = [scale](double m) { return static_cast<std::size_t>(m * scale * 1e6); };
  std::vector<std::string> parts;
  parts.push_back(Alternative(rnd, 4000, 16000, "=_alt_big"));
  // 75 MB of base64 text carries 75 * 57 / 78 MB of data.
  parts.push_back(AttachmentPart("application/zip", "archive.zip", "base64",
                                 Base64Lines(RandomBytes(rnd, mb(75.0) / 78 * 57))));
  for (int i = 0; i < 3; ++i)
    parts.push_back(AttachmentPart("application/pdf", "scan" + std::to_string(i) + ".pdf", "base64",
                                   Base64Lines(RandomBytes(rnd, mb(5.0) / 78 * 57))));
  for (int i = 0; i < 2; ++i)
    parts.push_back(AttachmentPart("text/csv", "table" + std::to_string(i) + ".csv",
                                   "quoted-printable", QuotedPrintable(Words(rnd, mb(4.0), 120))));
  return CommonHeader(rnd, 1) + Multipart("mixed", "=_mixed_big", parts);
}

std::string QpHtml(double scale) {
  TRandom rnd(200);
  return CommonHeader(rnd, 2) +
         Alternative(rnd, 2000, static_cast<std::size_t>(20e6 * scale / 1.45), "=_alt_qp");
}

std::string PlainText(double scale) {
  TRandom rnd(250);
  return CommonHeader(rnd, 4) +
         TextPart("text/plain", "8bit", Words(rnd, static_cast<std::size_t>(100e6 * scale), 76));
}

// `total` parts counted with the root and the nested alternatives; the texts `textScale`
// times their usual length.
std::string ManyParts(std::size_t total, double textScale = 1.0) {
  const auto text = [textScale](std::size_t n) { return static_cast<std::size_t>(n * textScale); };
  TRandom rnd(300);
  std::vector<std::string> parts;
  std::size_t count = 1;  // the root
  std::size_t k = 0;
  while (count < total) {
    const std::size_t left = total - count;
    switch (k++ % 5) {
      case 0:
        parts.push_back(TextPart("text/plain", "7bit", Words(rnd, text(500), 72)));
        count += 1;
        break;
      case 1:
        parts.push_back(
            TextPart("text/html", "quoted-printable", QuotedPrintable(Html(rnd, text(600)))));
        count += 1;
        break;
      case 2:
        parts.push_back(AttachmentPart("application/octet-stream",
                                       "file" + std::to_string(k) + ".bin", "base64",
                                       Base64Lines(RandomBytes(rnd, 700))));
        count += 1;
        break;
      case 3:
        parts.push_back(AttachmentPart("image/png", "img" + std::to_string(k) + ".png", "base64",
                                       Base64Lines(RandomBytes(rnd, 500)),
                                       "img" + std::to_string(k) + "@example.com"));
        count += 1;
        break;
      default:
        if (left >= 3) {
          parts.push_back(Alternative(rnd, text(300), text(400), "=_alt_" + std::to_string(k)));
          count += 3;
        } else {
          parts.push_back(TextPart("text/plain", "7bit", Words(rnd, text(500), 72)));
          count += 1;
        }
    }
  }
  TRandom hdr(301);
  return CommonHeader(hdr, 3) + Multipart("mixed", "=_many_parts", parts);
}

// `lines` header lines in all, then a short body; Subject, From and To come last so that a
// lookup has to pass every line.
std::string ManyHeaders(std::size_t lines) {
  TRandom rnd(400);
  std::string h;
  std::size_t n = 0;
  const std::size_t tail = 6;
  while (n + tail < lines) {
    switch (rnd.Below(4)) {
      case 0:
        if (n + 3 + tail > lines) continue;
        h += "Received: from host" + std::to_string(rnd.Below(1000)) + ".example.net\r\n";
        h += "\tby mx" + std::to_string(rnd.Below(10)) + ".example.org with SMTP id " +
             std::to_string(rnd.Next() % 100000) + "\r\n";
        h += "\tfor <user@example.org>; Tue, 22 Dec 2026 09:15:02 +0800\r\n";
        n += 3;
        break;
      case 1:
        h += "Comments: " + EncodedWord("备注 " + std::to_string(n)) + " and " +
             "=?UTF-8?Q?caf=C3=A9_" + std::to_string(n) + "?=\r\n";
        n += 1;
        break;
      case 2:
        if (n + 2 + tail > lines) continue;
        h += "X-Spam-Report: score=" + std::to_string(rnd.Below(100)) + ";\r\n";
        h += " tests=BAYES_00,DKIM_SIGNED,DKIM_VALID,SPF_PASS autolearn=ham\r\n";
        n += 2;
        break;
      default:
        h += "X-Trace-" + std::to_string(n) + ": " + std::to_string(rnd.Next()) + "\r\n";
        n += 1;
    }
  }
  h += "Subject: " + EncodedWord("很多头部") + "\r\n ";
  h += EncodedWord("测试") + "\r\n";
  h += "From: " + EncodedWord("李伟") + " <li.wei@example.com>\r\n";
  h += "To: " + EncodedWord("张三") + " <zhang.san@example.org>\r\n";
  h += "Date: Tue, 22 Dec 2026 09:15:00 +0800\r\n";
  h += "Content-Type: text/plain; charset=UTF-8\r\n";
  h += "\r\nShort body.\r\n";
  return h;
}

std::string Typical(TRandom& rnd, std::size_t n) {
  const std::size_t size = 5000 + rnd.Below(45001);
  std::string m = CommonHeader(rnd, n);
  const std::size_t budget = size > m.size() + 600 ? size - m.size() - 600 : 1000;
  switch (n % 4) {
    case 0:  // a plain-text note
      m += TextPart("text/plain", "8bit", Words(rnd, budget, 72));
      break;
    case 1:  // HTML mail with its plain alternative
      m += Alternative(rnd, budget / 4, budget / 2, "=_alt_" + std::to_string(n));
      break;
    case 2: {  // a reply with a document attached
      std::vector<std::string> parts{Alternative(rnd, 1500, 3000, "=_alt_" + std::to_string(n))};
      const std::size_t data = budget > 6000 ? (budget - 6000) / 78 * 57 : 200;
      parts.push_back(AttachmentPart("application/pdf", "document.pdf", "base64",
                                     Base64Lines(RandomBytes(rnd, data))));
      m += Multipart("mixed", "=_mixed_" + std::to_string(n), parts);
      break;
    }
    default: {  // HTML with an inline logo, and an attachment
      const std::size_t data = budget > 8000 ? (budget - 8000) / 78 * 57 : 200;
      std::string related = Multipart(
          "related", "=_rel_" + std::to_string(n),
          {TextPart("text/html", "quoted-printable", QuotedPrintable(Html(rnd, 3000))),
           AttachmentPart("image/png", "logo.png", "base64", Base64Lines(RandomBytes(rnd, 2000)),
                          "logo" + std::to_string(n) + "@example.com")});
      std::string alternative = Multipart(
          "alternative", "=_alt_" + std::to_string(n),
          {TextPart("text/plain", "quoted-printable", QuotedPrintable(Words(rnd, 1500, 72))),
           related});
      m += Multipart("mixed", "=_mixed_" + std::to_string(n),
                     {alternative, AttachmentPart("application/vnd.ms-excel", "sheet.xls", "base64",
                                                  Base64Lines(RandomBytes(rnd, data)))});
    }
  }
  return m;
}

bool WriteFile(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: mime_gen DIR\n", stderr);
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  std::filesystem::create_directories(dir / "folder");
  struct TFile {
    const char* name;
    std::string (*make)();
  };
  const TFile files[] = {
      {"big_mixed_100mb.eml", [] { return BigMixed(1.0); }},
      {"big_mixed_10mb.eml", [] { return BigMixed(0.1); }},
      {"qp_html_20mb.eml", [] { return QpHtml(1.0); }},
      {"qp_html_2mb.eml", [] { return QpHtml(0.1); }},
      {"qp_html_100mb.eml", [] { return QpHtml(5.0); }},
      {"text_100mb.eml", [] { return PlainText(1.0); }},
      {"parts_10000.eml", [] { return ManyParts(10000); }},
      {"parts_10000_long.eml", [] { return ManyParts(10000, 2.0); }},
      {"parts_1000.eml", [] { return ManyParts(1000); }},
      {"headers_50000.eml", [] { return ManyHeaders(50000); }},
      {"headers_5000.eml", [] { return ManyHeaders(5000); }},
  };
  for (const TFile& f : files) {
    if (!WriteFile(dir / f.name, f.make())) {
      std::fprintf(stderr, "mime_gen: cannot write %s\n", (dir / f.name).c_str());
      return 1;
    }
  }
  TRandom rnd(500);
  for (std::size_t n = 0; n < 10000; ++n) {
    char name[32];
    std::snprintf(name, sizeof name, "%05zu.eml", n);
    if (!WriteFile(dir / "folder" / name, Typical(rnd, n))) {
      std::fprintf(stderr, "mime_gen: cannot write %s\n", (dir / "folder" / name).c_str());
      return 1;
    }
  }
  return 0;
}
