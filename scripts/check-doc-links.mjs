#!/usr/bin/env node
// Checks that every relative link in README.md and docs/*.md names a file or folder of the tree,
// and, with a #fragment, a heading of the Markdown file it names. Prints each broken link with
// its file and line and exits 1; run from the repository's root (the CTest entry docs.links).
import { existsSync, readFileSync, readdirSync, statSync } from "node:fs";
import { dirname, join, relative, resolve } from "node:path";

const root = resolve(process.argv[2] ?? ".");
const files = [join(root, "README.md")];
const docs = join(root, "docs");
if (existsSync(docs)) {
  for (const name of readdirSync(docs).sort()) if (name.endsWith(".md")) files.push(join(docs, name));
}

// The heading anchors of a Markdown file, as GitHub makes them: lower case, punctuation dropped,
// spaces as hyphens, a repeated one numbered.
const anchorCache = new Map();
function anchors(file) {
  if (!anchorCache.has(file)) {
    const seen = new Map();
    const out = new Set();
    for (const line of prose(readFileSync(file, "utf8"))) {
      const m = /^#{1,6}\s+(.*?)\s*#*\s*$/.exec(line.text);
      if (!m) continue;
      const base = m[1]
        .toLowerCase()
        .replace(/[^\p{L}\p{N}\s_-]/gu, "")
        .replace(/\s/g, "-");
      const n = seen.get(base) ?? 0;
      seen.set(base, n + 1);
      out.add(n ? `${base}-${n}` : base);
    }
    anchorCache.set(file, out);
  }
  return anchorCache.get(file);
}

// The lines outside code (fenced and indented blocks), with code spans blanked out.
function prose(text) {
  const out = [];
  let fence = null;
  let previousBlank = true;
  let inIndented = false;
  text.split("\n").forEach((raw, i) => {
    const fenceMark = /^\s*(```|~~~)/.exec(raw);
    if (fence) {
      if (fenceMark && fenceMark[1] === fence) fence = null;
      return;
    }
    if (fenceMark) {
      fence = fenceMark[1];
      return;
    }
    const indented = /^( {4}|\t)/.test(raw);
    inIndented = indented && (inIndented || previousBlank);
    previousBlank = raw.trim() === "";
    if (inIndented) return;
    out.push({ number: i + 1, text: raw.replace(/`+[^`]*`+/g, (m) => " ".repeat(m.length)) });
  });
  return out;
}

const broken = [];
let count = 0;
for (const file of files) {
  for (const line of prose(readFileSync(file, "utf8"))) {
    const targets = [];
    for (const m of line.text.matchAll(/\]\(\s*<?([^)\s>]+)>?(?:\s+"[^"]*")?\s*\)/g)) targets.push(m[1]);
    const def = /^\s*\[[^\]]+\]:\s*<?(\S+?)>?(?:\s+"[^"]*")?\s*$/.exec(line.text);
    if (def) targets.push(def[1]);
    for (const target of targets) {
      if (/^[a-z][a-z0-9+.-]*:/i.test(target)) continue; // https:, mailto: and the like
      count++;
      const [path, fragment] = target.split("#", 2);
      const where = `${relative(root, file)}:${line.number}: ${target}`;
      const named = path ? resolve(dirname(file), decodeURIComponent(path)) : file;
      if (!existsSync(named)) {
        broken.push(`${where} (no such file)`);
      } else if (fragment !== undefined) {
        if (!statSync(named).isFile() || !named.endsWith(".md")) broken.push(`${where} (an anchor in a file that is not Markdown)`);
        else if (!anchors(named).has(decodeURIComponent(fragment))) broken.push(`${where} (no such heading)`);
      }
    }
  }
}

if (count === 0) broken.push("README.md: no relative links found (is the link pattern still right?)");
for (const b of broken) console.error(`broken link: ${b}`);
if (broken.length) process.exit(1);
console.log(`${count} relative links in ${files.length} files resolve`);
