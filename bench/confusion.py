#!/usr/bin/env python3
"""Confusion tables of the shipped rules: every message of the public corpus
(scripts/fetch-corpus.sh) checked by the filter with the shipped rules and
the default band borders (2.0, 4.0, 6.0, 8.0), counted by band.

The corpus comes in two halves. The rules are tuned on the first one
(spam-1, easy-ham-1, hard-ham-1); the second one (spam-2, easy-ham-2) is
held out, to show how the rules do on mail they were not tuned on. Look at
the held-out table only to report it, never to choose a rule or a weight.

What the shipped rules gave (default borders; band 3+ = score above 4.0):

                      spam in band 3+    ham in band 3+    ham in band 5
  before the rework
    tuning half          55.6%             1.96% (54)          3
    held-out half        58.8%             1.57% (22)          0
  after the first rework
    tuning half          73.6%             0.44% (12)          0
    held-out half        72.8%             0.14% (2)           0
  after the second rework (signs of bulk mail, empty address fields, time
  stamps in the subject, more spam phrases, urgent mail weighing more)
    tuning half          83.2%             0.40% (11)          0
    held-out half        77.9%             0.21% (3)           0
  after the third rework (forged headers: a relay greeting that claims a
  big mail service, a time zone no place has, Outlook's Message-Id or
  priority field beside another program, a random X-Mailer, a Received
  line with a 12-hour time; words split by HTML comments; more spam
  phrases, words and removal notices)
    tuning half          90.4%             0.40% (11)          0
    held-out half        85.7%             0.36% (5)           0
  now (the newsletters' traits weigh less: one spam phrase 2.0, an HTML-only
  body 1.5, "click here" 0.5, a subject in capitals 2.5, Outlook's priority
  field beside another program nothing; more forged headers: an Outlook
  Message-Id whose send time no clock shows, an Outlook X-Mailer beside a
  mail server's Message-Id, a greeting with the name of a big mail
  service's machine from someone else's, a Message-Id of small letters
  alone, a subject that greets the mailbox name, HTML without MIME-Version
  named in the header; a removal notice 3.0, a time zone no place has 4.5)
    tuning half          90.2%             0.18% (5)           0
    held-out half        85.8%             0.21% (3)           0

The goal is at least 85% of spam and at most 0.3% of ham in band 3 or
higher, and no ham in band 5; both halves meet it. What is left in band 3+
of the tuning half's ham is the commercial newsletters of hard-ham-1 (HTML
only, sales phrases, "click here", removal notices: the very traits of the
spam below band 3, with a numeric link or an undisclosed recipient list on
top), so a heavier weight on any of those buys spam with ham; a forged
header is the sign they lack. tests/junksift/test_filter_corpus.cpp holds
the ham side.

usage: bench/confusion.py [--build BUILD] [--half tuning|held-out|both]
                          [--rules] [--list] [GROUP ...]
  --build   the build folder (default: build; a first argument that is a
            folder is taken as the build folder too)
  --half    which half to check (default: both, one table each)
  GROUP     check these corpus groups instead, in one table
  --rules   also show for each rule the share of spam and ham it flags
  --list    print each message's group, band, score, file and rules
"""
import argparse
import collections
import os
import subprocess
import sys

HALVES = {
    "tuning": ["spam-1", "easy-ham-1", "hard-ham-1"],
    "held-out": ["spam-2", "easy-ham-2"],
}
# What the shipped rules aim for at the default borders.
GOAL_SPAM_BAND3 = 85.0  # at least this share of spam in band 3 or higher
GOAL_HAM_BAND3 = 0.3  # at most this share of ham in band 3 or higher


def kind_of(group):
    return "spam" if group.startswith("spam") else "ham"


def check(program, groups):
    run = subprocess.run([program, "--bands"] + groups, stdout=subprocess.PIPE, text=True)
    if run.returncode != 0:
        sys.exit(run.returncode)
    rows = []
    for line in run.stdout.splitlines():
        group, band, score, name, rules = (line.split("\t") + ["", ""])[:5]
        rows.append((group, int(band), float(score), name, [r for r in rules.split("|") if r]))
    return rows


def table(title, rows, groups, show_rules):
    counts = collections.defaultdict(lambda: [0] * 5)
    for group, band, _score, _name, _rules in rows:
        for row in (kind_of(group), "  " + group):
            counts[row][band - 1] += 1
    print(title)
    bands = ["band %d" % n for n in range(1, 6)]
    borders = ["0.1-2.0", "2.1-4.0", "4.1-6.0", "6.1-8.0", "8.1-10.0"]
    print("%-14s" % "" + "".join("%10s" % b for b in bands) + "%8s" % "total" + "%10s" % "band 3+")
    print("%-14s" % "" + "".join("%10s" % b for b in borders))
    order = ["spam"] + ["  " + g for g in groups if kind_of(g) == "spam"]
    order += ["ham"] + ["  " + g for g in groups if kind_of(g) == "ham"]
    for row in order:
        if row not in counts:
            continue
        c = counts[row]
        total = sum(c)
        high = 100.0 * sum(c[2:]) / total
        print("%-14s" % row + "".join("%10d" % v for v in c) + "%8d" % total + "%9.1f%%" % high)
        if not row.startswith(" "):
            print("%-14s" % "" + "".join("%9.1f%%" % (100.0 * v / total) for v in c))
    spam, ham = counts.get("spam"), counts.get("ham")
    if spam and ham:
        s3 = 100.0 * sum(spam[2:]) / sum(spam)
        h3 = 100.0 * sum(ham[2:]) / sum(ham)
        met = s3 >= GOAL_SPAM_BAND3 and h3 <= GOAL_HAM_BAND3 and ham[4] == 0
        print("band 3+: spam %.1f%% (goal >= %.0f%%), ham %.2f%% (goal <= %.1f%%), ham in band 5: %d (goal 0): %s"
              % (s3, GOAL_SPAM_BAND3, h3, GOAL_HAM_BAND3, ham[4], "met" if met else "NOT met"))
    if show_rules:
        fired = collections.defaultdict(lambda: {"spam": 0, "ham": 0})
        totals = {"spam": 0, "ham": 0}
        for group, _band, _score, _name, rules in rows:
            totals[kind_of(group)] += 1
            for r in set(rules):
                fired[r][kind_of(group)] += 1
        print("%-36s%10s%10s" % ("rule", "spam", "ham"))
        for r in sorted(fired, key=lambda r: -fired[r]["spam"]):
            print("%-36s%9.1f%%%9.2f%%" % (r, 100.0 * fired[r]["spam"] / max(totals["spam"], 1),
                                           100.0 * fired[r]["ham"] / max(totals["ham"], 1)))
    print()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build")
    parser.add_argument("--half", choices=["tuning", "held-out", "both"], default="both")
    parser.add_argument("--rules", action="store_true")
    parser.add_argument("--list", action="store_true")
    parser.add_argument("groups", nargs="*")
    args = parser.parse_args()
    if args.groups and os.path.isdir(args.groups[0]) and not args.groups[0].startswith(("spam-", "easy-", "hard-")):
        args.build = args.groups.pop(0)
    program = os.path.join(args.build, "bin", "bench_filter")
    if not os.access(program, os.X_OK):
        sys.exit("confusion.py: %s not built" % program)

    if args.groups:
        runs = [("groups " + ", ".join(args.groups), args.groups)]
    else:
        halves = ["tuning", "held-out"] if args.half == "both" else [args.half]
        runs = [("%s half (%s)" % (h, ", ".join(HALVES[h])), HALVES[h]) for h in halves]
    for title, groups in runs:
        rows = check(program, groups)
        if args.list:
            for group, band, score, name, rules in rows:
                print("%s\t%d\t%.1f\t%s\t%s" % (group, band, score, name, "|".join(rules)))
        table(title, rows, groups, args.rules)


if __name__ == "__main__":
    main()
