#!/usr/bin/env python3
"""Generates a static fixture site of N pages for crawl benchmarks.

Pages live in directories of 100; each holds about 20 links: to its
neighbours, to pages in other directories, to directory URLs, with ../
forms, plus two images shared by the whole site. The output depends only on
N (and the modern option), so runs are comparable.

With modern=True (--modern) every directory also has a style sheet, linked
from its pages as "style.css?v=3", that imports a shared one, and both name
the images with url(); every page adds a srcset list and a style attribute.
Without it the site is the one the other benchmarks use, byte for byte.
"""
import argparse
import os
import random

GIF_1X2 = (b"GIF89a\x01\x00\x02\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff!"
           b"\xf9\x04\x01\x00\x00\x00\x00,\x00\x00\x00\x00\x01\x00\x02\x00"
           b"\x00\x02\x02\x44\x01\x00;")


def page_path(i):
    return "d%04d/p%05d.html" % (i // 100, i)


def generate(root, n, links_per_page=20, seed=1, modern=False):
    rng = random.Random(seed)
    os.makedirs(os.path.join(root, "img"), exist_ok=True)
    if modern:
        os.makedirs(os.path.join(root, "css"), exist_ok=True)
        with open(os.path.join(root, "css", "base.css"), "w") as f:
            f.write("/* shared */\np { background: url(/img/b.gif) }\n"
                    "em { background: url('../img/a.gif') }\n")
    for name in ("a.gif", "b.gif"):
        with open(os.path.join(root, "img", name), "wb") as f:
            f.write(GIF_1X2)
    for d in range((n + 99) // 100):
        os.makedirs(os.path.join(root, "d%04d" % d), exist_ok=True)
    for i in range(n):
        here = i // 100
        links = []
        for step in (1, 2, 3, 7):
            j = (i + step) % n
            links.append(rel_link(here, j))
        links.append("../d%04d/" % ((here + 1) % ((n + 99) // 100)))
        while len(links) < links_per_page - 2:
            links.append(rel_link(here, rng.randrange(n)))
        head = "<html><head><title>Page %d</title>" % i
        if modern:
            head += '<link rel="stylesheet" href="style.css?v=3">'
        body = [head + "</head><body>",
                '<img src="../img/a.gif"> <img src="/img/b.gif">']
        if modern:
            body.append('<img src="../img/a.gif" srcset="../img/a.gif 1x, '
                        '/img/b.gif 2x"> <p style="background: '
                        'url(../img/b.gif)">styled</p>')
        for k, href in enumerate(links):
            body.append('<a href="%s">link %d</a>' % (href, k))
        body.append("</body></html>\n")
        with open(os.path.join(root, page_path(i)), "w") as f:
            f.write("\n".join(body))
    for d in range((n + 99) // 100 if modern else 0):
        with open(os.path.join(root, "d%04d" % d, "style.css"), "w") as f:
            f.write('@import url("../css/base.css");\n'
                    "body { background: url(../img/a.gif) no-repeat }\n")
    for d in range((n + 99) // 100):
        with open(os.path.join(root, "d%04d" % d, "index.html"), "w") as f:
            f.write('<html><body><a href="p%05d.html">first</a></body></html>\n'
                    % (d * 100))
    with open(os.path.join(root, "index.html"), "w") as f:
        f.write('<html><body><a href="%s">start</a></body></html>\n'
                % page_path(0))


def rel_link(here_dir, j):
    there = j // 100
    if there == here_dir:
        return "p%05d.html" % j
    return "../" + page_path(j)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("root")
    ap.add_argument("pages", type=int)
    ap.add_argument("--modern", action="store_true",
                    help="add style sheets, srcset lists and style attributes")
    args = ap.parse_args()
    generate(args.root, args.pages, modern=args.modern)


if __name__ == "__main__":
    main()
