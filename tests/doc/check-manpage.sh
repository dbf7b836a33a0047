#!/usr/bin/env bash
# Renders a manual page as man(1) shows it, 80 columns wide, and fails on any warning of man
# or groff (an undefined macro or string, a bad escape, a line that cannot be set) and on a
# missing section. Exit status 77 (skipped) where man is not installed.
#   check-manpage.sh PAGE
set -euo pipefail
page=$1
if ! command -v man >/dev/null; then
  echo "man is not installed (man-db): $page not checked"
  exit 77
fi
warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
if [ -n "$warnings" ]; then
  printf 'man --warnings -l %s:\n%s\n' "$page" "$warnings"
  exit 1
fi
rendered=$(MANWIDTH=80 man -l "$page" 2>/dev/null)
status=0
for section in NAME SYNOPSIS DESCRIPTION OPTIONS FILES 'EXIT STATUS' ENVIRONMENT NOTES EXAMPLE; do
  grep -qx "$section" <<<"$rendered" || { echo "section $section missing from the rendered page"; status=1; }
done
exit "$status"
