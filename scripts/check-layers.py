#!/usr/bin/env python3
"""Checks the layering rules the compiler cannot see, and prints the include
graph between the layers under crawlmere/.

Refused (exit status 1, each offence named):
  - an include that climbs out of its folder ('#include "../...');
  - a namespace-scope mutable object named g_... that is not on the list of
    the globals the run still keeps (KNOWN_GLOBALS below; shrink it as they
    move into the run's state, never grow it);
  - an include from a layer to a layer above it (LAYERS below, bottom first)
    that is not on the list of the upward includes still to be removed
    (KNOWN_UPWARD_FILE below; the same rule: it only shrinks, and a line
    whose include has gone is refused until it is removed).

    scripts/check-layers.py            check the tree
    scripts/check-layers.py --graph    also print the graph between layers
"""
import argparse
import collections
import os
import re
import sys

# The layers, bottom first. A layer may include itself and what lies below.
# The layers the build compiles against their own include root (see
# CMakeLists.txt) cannot include upward at all; this order also covers the
# ones still compiled together.
LAYERS = ["platform", "base", "media", "url", "net", "html", "logs", "apps", "tui", "config", "core"]

# Namespace-scope mutable globals the run keeps today, by file and name.
KNOWN_GLOBALS = {
    "crawlmere/apps/apps_state.cpp": ["g_apps"],
    "crawlmere/base/containers_state.cpp": ["g_dstr_registry", "g_tables", "g_table_cursor", "g_update_schedule",
                                            "g_stat_slots", "g_file_time_readings", "g_local_time_readings"],
    "crawlmere/base/display.cpp": ["g_base_ports"],
    "crawlmere/base/log_sink.cpp": ["g_log_channels"],
    "crawlmere/base/named_table.cpp": ["g_table_changes"],
    "crawlmere/base/settings.cpp": ["g_settings"],
    "crawlmere/core/core_state.cpp": ["g_queues", "g_current_record", "g_current_queue_kind", "g_pending_signal",
                                      "g_local_index_name", "g_abort_in_progress", "g_memory_reserve"],
    "crawlmere/core/session.cpp": ["g_default_session", "g_session"],
    "crawlmere/html/html_state.cpp": ["g_ismap_lookahead", "g_partial_file", "g_admitted_target",
                                      "g_partial_file_remover"],
    "crawlmere/logs/crawl_report.cpp": ["g_report"],
    "crawlmere/logs/log_channels.cpp": ["g_log_start_time"],
    "crawlmere/net/net_state.cpp": ["g_net"],
    "crawlmere/tui/tui_state.cpp": ["g_user_command_state", "g_interrupts_taken", "g_output_pending",
                                    "g_progress_text", "g_progress_shown", "g_last_flush_us", "g_key_poll_due_us",
                                    "g_held_key"],
    "crawlmere/url/url_state.cpp": ["g_mapped_name_hints", "g_referrer_visited", "g_last_referer_path"],
    "moxcode/main.cpp": ["g_password_tty", "g_saved_tty_modes"],
}

# Upward includes not yet removed, as (including file, included header).
KNOWN_UPWARD_FILE = "scripts/known-upward-includes.txt"

SOURCE_DIRS = ["crawlmere", "shared", "moxcode", "tests", "bench"]
PRODUCT_DIRS = ["crawlmere", "shared", "moxcode"]
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
# A definition at namespace scope starts in the first column; extern
# declarations and constants are not objects the run changes.
GLOBAL = re.compile(r'^(?!extern\b|constexpr\b|const\b|static constexpr\b|static const\b|using\b|return\b|#)'
                    r'[A-Za-z_][\w:<>,\s*&]*?[\s*&](g_\w+)\s*(\[[^\]]*\]\s*)*(=|;|\{)', re.M)


def sources(root, dirs):
    for top in dirs:
        for folder, _, names in os.walk(os.path.join(root, top)):
            for name in sorted(names):
                if name.endswith((".h", ".cpp", ".cc", ".c")):
                    yield os.path.relpath(os.path.join(folder, name), root)


def layer_of(path):
    parts = path.split("/")
    return parts[1] if len(parts) > 2 and parts[0] == "crawlmere" else None


def include_graph(root):
    edges = collections.defaultdict(list)
    for path in sources(root, ["crawlmere"]):
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
            for included in INCLUDE.findall(f.read()):
                a, b = layer_of(path), layer_of(included)
                if a and b and a != b:
                    edges[(a, b)].append((path, included))
    return edges


def upward(a, b):
    if a not in LAYERS or b not in LAYERS:
        return True
    return LAYERS.index(b) > LAYERS.index(a)


def check(root):
    faults = []
    for path in sources(root, SOURCE_DIRS):
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
            text = f.read()
        for included in INCLUDE.findall(text):
            if included.startswith("../") or "/../" in included:
                faults.append(f'{path}: includes "{included}": includes start at the repository root')
        if path.split("/")[0] in PRODUCT_DIRS:
            known = KNOWN_GLOBALS.get(path, [])
            for match in GLOBAL.finditer(text):
                if match.group(1) not in known:
                    faults.append(f"{path}: defines the global {match.group(1)}: keep the run's state in its owner")
    known_upward = set()
    with open(os.path.join(root, KNOWN_UPWARD_FILE), encoding="utf-8") as f:
        for line in f:
            line = line.split("#", 1)[0].split()
            if len(line) == 2:
                known_upward.add((line[0], line[1]))
    seen_upward = set()
    for (a, b), pairs in include_graph(root).items():
        if not upward(a, b):
            continue
        for pair in pairs:
            seen_upward.add(pair)
            if pair not in known_upward:
                faults.append(f"{pair[0]}: includes {pair[1]}, a layer above it ({a} is below {b})")
    for pair in sorted(known_upward - seen_upward):
        faults.append(f"{KNOWN_UPWARD_FILE}: {pair[0]} no longer includes {pair[1]}: remove the line")
    return faults


def print_graph(root):
    edges = include_graph(root)
    both = sorted((a, b) for (a, b) in edges if a < b and (b, a) in edges)
    up = sorted((pair for (a, b), pairs in edges.items() if upward(a, b) for pair in pairs))
    print(f"layers, bottom first: {' '.join(LAYERS)}")
    print(f"pairs of layers that include each other both ways: {len(both)}")
    for a, b in both:
        print(f"  {a} <-> {b}")
    print(f"includes that point upward: {len(up)}")
    for a, b in up:
        print(f"  {a} -> {b}")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--root", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
    parser.add_argument("--graph", action="store_true", help="print the include graph between layers")
    args = parser.parse_args()
    root = os.path.abspath(args.root)
    if args.graph:
        print_graph(root)
    faults = check(root)
    for fault in faults:
        print(fault, file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
