#!/bin/bash
# The manuals point at each other: every relative link of README.md,
# CONTRIBUTING.md and docs/*.md names a file of the tree, and every
# "#anchor" a heading of the page it names (anchors as the usual Markdown
# renderers make them: lower case, punctuation dropped, blanks as "-", a
# repeated heading numbered). Links inside code are not links.
set -euo pipefail
cd "$TARVO_SOURCE_DIR"

python3 - README.md CONTRIBUTING.md docs/*.md <<'PY'
import os, re, sys

# Pages that a change made beside this one brings: a link to one is taken
# while the page is not in the tree yet, and checked like any once it is.
PENDING = {"docs/rate-service-on-windows.md"}

def prose(text):
    """The text outside fenced blocks and inline code, line by line."""
    fenced = False
    for number, line in enumerate(text.split("\n"), 1):
        if re.match(r"^\s*(```|~~~)", line):
            fenced = not fenced
            continue
        if not fenced:
            yield number, re.sub(r"`[^`]*`", "", line)

def raw_headings(path):
    """Headings with their code spans, which prose() strips."""
    fenced, out = False, []
    for line in open(path, encoding="utf-8").read().split("\n"):
        if re.match(r"^\s*(```|~~~)", line):
            fenced = not fenced
        elif not fenced and re.match(r"^#{1,6}\s", line):
            out.append(line)
    return out

def slugs(path):
    seen, found = {}, set()
    for line in raw_headings(path):
        text = re.match(r"^#{1,6}\s+(.*?)\s*$", line).group(1)
        slug = re.sub(r"[^\w\- ]", "", text.lower()).replace(" ", "-")
        count = seen.get(slug, 0)
        seen[slug] = count + 1
        found.add(slug if count == 0 else f"{slug}-{count}")
    return found

failures = 0
checked = 0
for page in sys.argv[1:]:
    text = open(page, encoding="utf-8").read()
    for number, line in prose(text):
        for target in re.findall(r"\]\(([^)\s]+)\)", line):
            if re.match(r"^[a-z][a-z0-9+.-]*:", target):
                continue  # another site's address: not the tree's to check
            checked += 1
            path, _, anchor = target.partition("#")
            named = os.path.normpath(os.path.join(os.path.dirname(page), path)) if path else page
            if not os.path.exists(named):
                if named in PENDING:
                    print(f"{page}:{number}: {target}: not in the tree yet (taken while it is pending)")
                    continue
                print(f"FAIL: {page}:{number}: {target}: no file {named}")
                failures += 1
                continue
            if anchor and (not named.endswith(".md") or anchor not in slugs(named)):
                print(f"FAIL: {page}:{number}: {target}: {named} has no heading #{anchor}")
                failures += 1
print(f"{checked} links checked, {failures} broken")
sys.exit(1 if failures or not checked else 0)
PY
