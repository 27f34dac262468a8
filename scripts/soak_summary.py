#!/usr/bin/env python3
# The summary of a soak run (scripts/soak.sh): lines up what the simulated module answered without
# a fault (its logs sim-N.log, stamped from its own start, which sim-N.start gives roughly in wall
# time) with the replies that the tool's traffic log shows as taken, and adds the driver's report.
#
#   soak_summary.py <run folder> <number of module starts>
import datetime
import re
import statistics
import sys

work, runs = sys.argv[1], int(sys.argv[2])

# What the tool logged: requests, replies taken, bytes dropped, requests without reply.
sent = not_written = received = dropped = no_reply = 0
requests = {}  # frame -> times it was sent
replies = []   # [time, request, reply, matched]
request = ""
for line in open(f"{work}/traffic.log", encoding="utf-8"):
    m = re.match(r"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}) (TX|RX|--) (.*)", line.rstrip("\n"))
    if not m:
        continue
    t = datetime.datetime.strptime(m.group(1), "%Y-%m-%d %H:%M:%S.%f").timestamp()
    direction, rest = m.group(2), m.group(3)
    hexpart = re.match(r"((?:[0-9A-F]{2} ?)+)", rest)
    frame = hexpart.group(1).strip() if hexpart else ""
    if direction == "TX":
        if "未发送" in rest:
            not_written += 1
        else:
            sent += 1
            request = frame
            requests.setdefault(frame, []).append(t)
    elif direction == "--":
        no_reply += 1
    elif "已丢弃" in rest:
        dropped += 1
    else:
        received += 1
        replies.append([t, request, frame, False])

# When the port was closed, from the driver.
changes = []
for line in open(f"{work}/driver-events.log", encoding="utf-8"):
    parts = line.split()
    if len(parts) == 2 and re.match(r"[0-9.]+$", parts[0]) and parts[1] == "close":
        changes.append((float(parts[0]), "port closed"))

# What the module answered without a fault: the one burst it sent after a frame it heard. Its
# stamps count from its log's opening, a little after sim-N.start: each run is put on the tool's
# clock by the median lag from the tool's sending of a request to the module's hearing it.
clean, faulted, heard = [], 0, 0
for n in range(1, runs + 1):
    start = float(open(f"{work}/sim-{n}.start").read())
    entries = []
    for line in open(f"{work}/sim-{n}.log", encoding="utf-8"):
        m = re.match(r"\[\s*([0-9.]+)\] (.*)", line.rstrip("\n"))
        if m:
            entries.append((start + float(m.group(1)), m.group(2)))
    lags = []
    for t, text in entries:
        if text.startswith("RX "):
            near = [s for s in requests.get(text[3:].split("  ")[0], []) if abs(s - t) < 2]
            if near:
                lags.append(min(near, key=lambda s: abs(s - t)) - t)
    shift = statistics.median(lags) + 0.010 if lags else 0.0  # the request's 8 bytes at 9600 bit/s
    changes.append((start + shift, "module started"))
    fault, answering = "none", False
    for t, text in entries:
        t += shift
        if text.startswith("fault: "):
            changes.append((t, f"fault {fault} -> {text[7:]}"))
            fault = text[7:]
        elif text.startswith("RX "):
            heard += 1
            answering = "ignored" not in text
            asked = text[3:].split("  ")[0]
        elif text.startswith("TX ") and answering:
            answering = False
            if fault == "none":
                clean.append((t, asked, text[3:].split("  ")[0]))
            else:
                faulted += 1

# Each clean answer is the unmatched reply to the same request with the same bytes that the tool
# took nearest to it in time, up to 1.5 s after it (the frame gap, the reply delay and a split
# reply take 0.6 s at most).
by_key = {}
for r in replies:
    by_key.setdefault((r[1], r[2]), []).append(r)
shown, missed = 0, []
for t, asked, frame in sorted(clean):
    candidates = [r for r in by_key.get((asked, frame), []) if not r[3] and t - 0.2 <= r[0] <= t + 1.5]
    if candidates:
        min(candidates, key=lambda r: abs(r[0] - t))[3] = True
        shown += 1
    else:
        missed.append((t, asked, frame))
# Why an answer may not have been shown: a flood that ended within 2 s before it (the bytes it
# left in the pseudo-terminal come first, with no pause before the answer), a port closed or a
# module started within 2 s of it, or else the nearest fault change within 2 s.
def cause_of(t):
    before = [c for c in changes if 0 <= t - c[0] <= 2]
    if any(c[1].startswith("fault flood ->") for c in before):
        return "behind the bytes of a flood that had just ended"
    for kind in ("port closed", "module started"):
        if any(c[1] == kind and abs(t - c[0]) <= 2 for c in changes):
            return kind
    close = [c for c in changes if abs(t - c[0]) <= 2]
    if not close:
        return "nothing"
    c = min(close, key=lambda c: abs(t - c[0]))
    return ("after " if t >= c[0] else "before ") + c[1]


causes = {}
with open(f"{work}/missed.txt", "w") as f:
    for t, asked, frame in missed:
        cause = cause_of(t)
        causes[cause] = causes.get(cause, 0) + 1
        f.write(f"{datetime.datetime.fromtimestamp(t).isoformat(timespec='milliseconds')} {asked} -> {frame}  ({cause})\n")
report = dict(l.strip().split("=", 1) for l in open(f"{work}/driver.txt") if "=" in l)
print(f"module starts:                       {runs}")
print(f"button presses:                      {report.get('presses', 0)}")
print(f"requests sent:                       {sent} (not written: {not_written})")
print(f"replies shown (taken, monitor):      {received} (monitor entries: {report.get('replies_shown', 0)})")
print(f"frames dropped:                      {dropped}")
print(f"requests without reply:              {no_reply}")
print(f"frames the module heard:             {heard}")
print(f"answered without a fault:            {len(clean)}")
print(f"  of those shown:                    {shown}")
print(f"  not shown:                         {len(missed)} (missed.txt); what happened around them:")
for cause, count in sorted(causes.items(), key=lambda c: -c[1]):
    print(f"    {count:4d}  {cause}")
print(f"answered with a fault:               {faulted}")
print(f"port closes / reopens by the user:   {report.get('port_closes', 0)} / {report.get('user_reopens', 0)}")
print(f"message boxes:                       {report.get('messages', 0)}")
print(f"peak RSS of the tool:                {int(report.get('peak_rss_kb', 0)) / 1024:.1f} MiB")
print(f"CPU time of the tool:                {report.get('cpu_user_s', 0)} s user, {report.get('cpu_system_s', 0)} s system")
