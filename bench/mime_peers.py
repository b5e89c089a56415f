#!/usr/bin/env python3
"""kvmail-cli show --json beside Python's email package and GMime on the same files: the
part tree, the parts each lists as files (name and decoded size) and what each shows as
the body. For reading the differences, not for timing.
  bench/mime_peers.py KVMAIL_CLI GMIME_LEAVES FILE...
e.g. bench/mime_peers.py build/release/cli/kvmail-cli build/release/bench/gmime_leaves
tests/data/mime/*.eml (cmake --build build/release --target kvmail-cli gmime_leaves)."""
import email
import email.policy
import json
import subprocess
import sys


def ours(cli, path):
    j = json.loads(subprocess.run([cli, "show", "--json", path], capture_output=True,
                                  check=True).stdout)

    def tree(p):
        return p["type"] + ("(" + ",".join(tree(c) for c in p["parts"]) + ")" if p["parts"] else "")

    return {
        "tree": tree(j["parts"]) if j["parts"] else None,
        "files": [(a["filename"], a["size"]) for a in j["attachments"]],
        "body": [p["type"] for p in j["body"]],
    }


def python(path):
    with open(path, "rb") as f:
        m = email.message_from_binary_file(f, policy=email.policy.default)

    def tree(p):
        if p.is_multipart():
            kids = p.get_payload()
            if p.get_content_maintype() == "multipart":
                return p.get_content_type() + "(" + ",".join(tree(k) for k in kids) + ")"
            return p.get_content_type()  # message/rfc822: its message is one part here
        return p.get_content_type()

    body = m.get_body(preferencelist=("html", "plain"))
    files = []
    try:
        for a in m.iter_attachments():
            payload = a.get_payload(decode=True)
            files.append((a.get_filename() or "", len(payload) if payload is not None else None))
    except Exception as e:  # iter_attachments raises on some shapes
        files.append(("error: " + type(e).__name__, None))
    return {"tree": tree(m), "files": files,
            "body": [body.get_content_type()] if body is not None else []}


def gmime(tool, path):
    out = subprocess.run([tool, path], capture_output=True, text=True).stdout.splitlines()
    rows = [line.split("\t") for line in out]
    # The tree from the depths.
    def build(i, depth):
        d, media = int(rows[i][0]), rows[i][1]
        kids, j = [], i + 1
        while j < len(rows) and int(rows[j][0]) > depth:
            s, j = build(j, depth + 1)
            kids.append(s)
        return (media + ("(" + ",".join(kids) + ")" if kids else ""), j)
    tree = build(0, 0)[0] if rows else None
    files = [(r[2], int(r[3])) for r in rows if r[3] != "" and (r[2] or r[4] == "1")]
    return {"tree": tree, "files": files, "body": []}


def main():
    cli, tool, paths = sys.argv[1], sys.argv[2], sys.argv[3:]
    for path in paths:
        o, p, g = ours(cli, path), python(path), gmime(tool, path)
        print("==", path.rsplit("/", 1)[-1])
        for key in ("tree", "files", "body"):
            print(f"  {key:5} ours   {o[key]}")
            if p[key] != o[key]:
                print(f"  {'':5} python {p[key]}")
            if key != "body" and g[key] != o[key]:
                print(f"  {'':5} gmime  {g[key]}")


if __name__ == "__main__":
    main()
