#!/usr/bin/env python3
"""Worst-case stack of every thread of the device image, from GCC's call graph.

Reads the .ci files that -fcallgraph-info=su writes beside each object (each function's own
frame, as -fstack-usage measures it, and its calls), the service and start-up hook tables (the
rows their #if lines keep with the table's compile definitions), and a short declared table (scripts/stack_budget.txt) of the other threads, the targets of the indirect
calls on the way, and the frames of library functions compiled without call-graph data. A
thread's worst case is the deepest path from its kernel task function through its entry.

Refused, with exit status 1 and a line saying why: recursion, a frame of no fixed bound, an
indirect call or a library function the table does not declare, a thread created in the
firmware sources that has no row, and a thread whose worst case exceeds its stack less the
margin. Python 3 standard library only.
"""

import argparse
import glob
import os
import re
import sys

NODE = re.compile(r'^node: \{ title: "((?:[^"\\]|\\.)*)" label: "((?:[^"\\]|\\.)*)"')
EDGE = re.compile(r'^edge: \{ sourcename: "((?:[^"\\]|\\.)*)" targetname: "((?:[^"\\]|\\.)*)"'
                  r'(?: label: "((?:[^"\\]|\\.)*)")?')
FRAME = re.compile(r'(\d+) bytes \(([a-z,]+)\)$')
INDIRECT = "__indirect_call"
# {task}, {entry}, {hook} and what the table's context lines name: filled per thread
PLACEHOLDER = re.compile(r"^\{[a-z]+\}$")
# What a thread's kernel task runs before its own entry: a core thread (vela_thread_*) goes
# through the core's thread body, a kernel task straight to its function.
TASK_ENTRY = "vela_port_task_entry"
CORE_BODY = "vela_thread_body"
HOOK_BODY = "startup_hook_thread_callback"


class Error(Exception):
    pass


def short_name(label_first_line, title):
    """'int32_t {anonymous}::f(void*)' -> '{anonymous}::f'; the title's symbol when the
    compiler printed no name (a variadic function's label starts with ')')."""
    head = label_first_line.split("(", 1)[0].split()
    if not head or head[-1] == ")":
        return title.rsplit(":", 1)[-1]
    return head[-1]


class Graph:
    def __init__(self):
        self.frames = {}    # title -> (bytes, kind)
        self.names = {}     # title -> short name
        self.files = {}     # title -> source file of the definition
        self.calls = {}     # title -> {target title: first call site}
        self.by_name = {}   # short name -> set of defined titles
        self.lines = {}     # (caller, callee) -> source lines of its call sites
        self.first_line = {}  # title -> line of its definition

    def load(self, path):
        with open(path, encoding="utf-8", errors="replace") as f:
            for line in f:
                m = NODE.match(line)
                if m:
                    title, label = m.group(1), m.group(2)
                    parts = label.split("\\n")
                    fm = FRAME.search(parts[-1]) if len(parts) >= 3 else None
                    if fm:
                        size, kind = int(fm.group(1)), fm.group(2)
                        old = self.frames.get(title)
                        # an inline function defined in several units: its largest frame
                        if old is None or size > old[0]:
                            self.frames[title] = (size, kind)
                        name = short_name(parts[0], title)
                        self.names[title] = name
                        self.files[title] = parts[1].split(":")[0]
                        where = parts[1].split(":")
                        self.first_line[title] = int(where[1]) if len(where) > 1 and where[1].isdigit() else 0
                        self.by_name.setdefault(name, set()).add(title)
                    else:
                        self.names.setdefault(title, short_name(parts[0], title))
                    continue
                m = EDGE.match(line)
                if m:
                    site = m.group(3) or ""
                    self.calls.setdefault(m.group(1), {}).setdefault(m.group(2), site)
                    line = re.search(r":(\d+):\d+$", site)
                    if line:
                        lines = self.lines.setdefault((m.group(1), m.group(2)), [])
                        lines.append(int(line.group(1)))

    def link(self):
        """A weak definition is titled with its file; calls name the bare symbol."""
        self.alias = {}
        by_symbol = {}
        for t in self.frames:
            if ":" in t and not t.startswith("_Z") and "/" in t:
                by_symbol.setdefault(t.rsplit(":", 1)[1], []).append(t)
        for symbol, titles in by_symbol.items():
            if len(titles) == 1 and symbol not in self.frames:
                self.alias[symbol] = titles[0]

    def resolve(self, name):
        """A declared name to the title of its definition: a short name, or FILE:NAME when
        several units define one; a title itself is accepted too."""
        if name in self.frames:
            return name
        where = None
        m = re.match(r"^([\w+-]+\.\w+):(?!:)(.+)$", name)
        if m:
            where, name = m.group(1), m.group(2)
        # a function of an unnamed namespace may be named without it
        titles = sorted(self.by_name.get(name, ()) or self.by_name.get("{anonymous}::" + name, ()))
        if where and name.startswith("_Z"):
            # a function the compiler names by its symbol only (a lambda): FILE:SYMBOL
            titles = [t for t in self.frames if t.endswith(":" + name)]
        if where:
            titles = [t for t in titles if os.path.basename(self.files[t]) == where]
        if not titles:
            raise Error(f"no function {name!r} in the call graph")
        if len(titles) > 1:
            files = ", ".join(os.path.basename(self.files[t]) for t in titles)
            raise Error(f"{name!r} is defined in several units ({files}): write FILE:NAME")
        return titles[0]


class Table:
    def __init__(self):
        self.threads = []    # (name, entry, stack, kind)
        self.indirect = {}   # caller name -> [target names]
        self.external = {}   # function name -> (bytes, firmware functions it calls)
        self.reentry = []    # (caller, callee, guards): the call is not made inside a guard
        self.bound = {}      # function name -> most times it is on one path (bounded recursion)
        self.groups = {}     # @name -> target names
        self.nocall = []     # (caller, callee): a call this image never makes
        self.contexts = {}   # thread name -> {placeholder: target names}

    def load(self, path):
        with open(path, encoding="utf-8") as f:
            for number, raw in enumerate(f, 1):
                line = raw.split("#", 1)[0].strip()
                if not line:
                    continue
                words = line.split()
                where = f"{path}:{number}"
                if words[0] == "thread" and len(words) == 5:
                    name = words[1]
                    if words[4] not in ("core", "service", "kernel"):
                        raise Error(f"{where}: kind is core, service or kernel")
                    self.threads.append((name, words[2], int(words[3]), words[4]))
                elif words[0] == "indirect" and len(words) >= 3:
                    # "-": the pointer is always null in this image
                    targets = [] if words[2:] == ["-"] else words[2:]
                    self.indirect.setdefault(words[1], []).extend(targets)
                elif words[0] == "context" and any(PLACEHOLDER.match(w) for w in words[2:]):
                    # the thread's name may hold blanks: it ends before the placeholder
                    at = next(i for i in range(2, len(words)) if PLACEHOLDER.match(words[i]))
                    thread, placeholder = " ".join(words[1:at]), words[at]
                    targets = [] if words[at + 1:] == ["-"] else words[at + 1:]
                    self.contexts.setdefault(thread, {}).setdefault(placeholder, []).extend(targets)
                elif words[0] == "group" and len(words) >= 3 and words[1].startswith("@"):
                    self.groups.setdefault(words[1], []).extend(words[2:])
                elif words[0] == "external" and len(words) >= 3:
                    self.external[words[1]] = (int(words[2]), words[3:])
                elif words[0] == "nocall" and len(words) == 3:
                    self.nocall.append((words[1], words[2]))
                elif words[0] == "bound" and len(words) == 3:
                    self.bound[words[1]] = int(words[2])
                elif words[0] == "reentry" and len(words) >= 4:
                    self.reentry.append((words[1], words[2], words[3:]))
                else:
                    raise Error(f"{where}: not understood: {line}")


ROW = re.compile(r'\{\s*(\w+)\s*,\s*"([^"]*)"\s*,\s*"[^"]*"\s*,\s*(\d+)\s*,')
HOOK_ROW = re.compile(r'\{\s*(\w+)\s*,\s*(\d+)\s*\}')


CONDITION = re.compile(r"^\s*#\s*(if|ifdef|ifndef|else|endif)\b\s*(\w*)\s*$")


def preprocess(path, text, defines):
    """The lines of text the compiler sees with these defines (NAME: value): #if NAME, #ifdef,
    #ifndef, #else and #endif; anything more refused, as the table need not be clever."""
    out, stack = [], []  # stack: (this branch taken, the enclosing one taken)
    for number, line in enumerate(text.split("\n"), 1):
        if not line.lstrip().startswith("#") or line.lstrip().startswith("#include"):
            out.append(line if all(taken for taken, _ in stack) else "")
            continue
        m = CONDITION.match(line)
        if not m or (m.group(1) in ("if", "ifdef", "ifndef")) != bool(m.group(2)):
            raise Error(f"{path}:{number}: only #if NAME, #ifdef, #ifndef, #else and #endif "
                        f"are understood: {line.strip()}")
        word, name = m.group(1), m.group(2)
        outer = all(taken for taken, _ in stack)
        if word == "if":
            stack.append((defines.get(name, "0") not in ("", "0"), outer))
        elif word in ("ifdef", "ifndef"):
            stack.append(((name in defines) == (word == "ifdef"), outer))
        elif not stack:
            raise Error(f"{path}:{number}: #{word} without #if")
        elif word == "else":
            taken, enclosing = stack.pop()
            stack.append((not taken, enclosing))
        else:
            stack.pop()
        out.append("")
    if stack:
        raise Error(f"{path}: #if without #endif")
    return "\n".join(out)


def service_threads(path, defines=None):
    """(name, entry, stack) of each row of KESTREL_SERVICES, and (callback, stack) of each row
    of KESTREL_ON_SYSTEM_START, from the table's source as compiled with these defines."""
    with open(path, encoding="utf-8") as f:
        text = preprocess(path, f.read(), defines or {})
    text = re.sub(r"//[^\n]*", "", text)
    services, hooks = [], []
    m = re.search(r"KESTREL_SERVICES\[\]\s*=\s*\{(.*?)\};", text, re.S)
    if not m:
        raise Error(f"{path}: no KESTREL_SERVICES table")
    for r in ROW.finditer(m.group(1)):
        services.append((r.group(2), r.group(1), int(r.group(3))))
    m = re.search(r"KESTREL_ON_SYSTEM_START\[[^\]]*\]\s*=\s*\{(.*?)\};", text, re.S)
    if m:
        for r in HOOK_ROW.finditer(m.group(1)):
            hooks.append((r.group(1), int(r.group(2))))
    return services, hooks


CREATED = [
    re.compile(r'vela_thread_alloc_ex\(\s*"([^"]+)"'),
    re.compile(r'vela_thread_set_name\(\s*[^,]+,\s*"([^"]+)"'),
    re.compile(r'lv_thread_init\(\s*[^,]+,\s*"([^"]+)"'),
]


def created_thread_names(roots):
    names = {}
    for root in roots:
        for path in glob.glob(os.path.join(root, "**", "*.c*"), recursive=True):
            if not path.endswith((".c", ".cpp")):
                continue
            with open(path, encoding="utf-8", errors="replace") as f:
                text = f.read()
            for pattern in CREATED:
                for m in pattern.finditer(text):
                    names.setdefault(m.group(1), path)
    return names


class Walker:
    def __init__(self, graph, table):
        self.graph = graph
        self.table = table
        self.memo = {}
        self.cuts = {}  # (caller, callee) -> guard titles
        for a, b, guards in table.reentry:
            names = [n for g in guards for n in (table.groups.get(g, []) if g.startswith("@") else [g])]
            self.cuts[(graph.resolve(a), graph.resolve(b))] = {graph.resolve(g) for g in names}
        self.cut_targets = set().union(*self.cuts.values()) if self.cuts else set()
        self.bound = {graph.resolve(f): n for f, n in table.bound.items()}
        self.nocall = {(graph.resolve(a), graph.resolve(b)) for a, b in table.nocall}
        self.missing = {}  # what the table lacks: reported together, after the walk
        self.core_body = graph.resolve(CORE_BODY)

    def targets(self, caller, context):
        """Titles an indirect call in caller may reach; context fills {task}, {entry}, {hook}."""
        name = self.graph.names.get(caller, caller)
        base = os.path.basename(self.graph.files.get(caller, ""))
        declared = self.table.indirect.get(f"{base}:{name}", self.table.indirect.get(name))
        if declared is None:
            site = self.graph.calls[caller][INDIRECT]
            self.missing[name] = f"indirect call in {name} ({site}) has no entry in the table"
            return []
        out = []
        expanded = []
        for t in declared:
            if t.startswith("@"):
                if t not in self.table.groups:
                    raise Error(f"{name}: no group {t}")
                expanded.extend(self.table.groups[t])
            else:
                expanded.append(t)
        for t in expanded:
            if PLACEHOLDER.match(t):
                if t not in context:
                    raise Error(f"{name}: {t} is not declared for {context['{thread}']} "
                                f"(a context line)")
                value = context[t]
                out.extend(value if isinstance(value, list) else [value])
            else:
                out.append(self.graph.resolve(t))
        return out

    def depth(self, title, context, path):
        """Worst case from title down, and the path that gives it."""
        key = (title, context["{index}"],
               frozenset(t for t in path if t in self.cut_targets),
               tuple(sorted((t, path.count(t)) for t in self.bound if t in path)))
        if key in self.memo:
            return self.memo[key]
        name = self.graph.names.get(title, title)
        if title in self.bound and path.count(title) >= self.bound[title]:
            return (0, [f"{name} (no deeper than {self.bound[title]})"])
        if title in path and title not in self.bound:
            segment = path[path.index(title):]
            # a cycle through a bounded function ends with it; a function may also run once
            # more inside a guard (a heap call inside the heap's own trace), where the guarded
            # calls are not made, so it goes no deeper
            bounded = any(t in self.bound for t in segment)
            guarded = path.count(title) == 1 and self.cut_targets.intersection(segment + [title])
            if not bounded and not guarded:
                cycle = segment + [title]
                raise Error("recursion: " + " -> ".join(self.graph.names.get(t, t) for t in cycle))
        if title not in self.graph.frames and title in self.graph.alias:
            return self.depth(self.graph.alias[title], context, path)
        if title not in self.graph.frames:
            if name not in self.table.external:
                name = title.rsplit(":", 1)[-1]  # a static function: its symbol
            if name in self.table.external:
                size, calls = self.table.external[name]
                best, best_path = 0, []
                for c in calls:
                    d, p = self.depth(self.graph.resolve(c), context, path + [title])
                    if d > best:
                        best, best_path = d, p
                result = (size + best, [f"{name} {size}"] + best_path)
                self.memo[key] = result
                return result
            self.missing[name] = (f"{name} has no call-graph data and is not declared external "
                                  f"(called from {self.graph.names.get(path[-1], path[-1])})")
            return (0, [name])
        size, kind = self.graph.frames[title]
        if kind == "dynamic":
            raise Error(f"{name} has a stack frame of no fixed bound")
        best, best_path = 0, []
        callees = []
        after = None
        if title == self.core_body and not context["{returns}"]:
            # an entry that never returns: what the body does after it is not reached here (the
            # entry's call is the body's first indirect call; one of a function inlined from
            # further up the file is no landmark)
            own = [n for n in self.graph.lines.get((title, INDIRECT), [])
                   if n >= self.graph.first_line.get(title, 0)]
            after = min(own or [0])
        for target in self.graph.calls.get(title, {}):
            if after and min(self.graph.lines.get((title, target), [0])) > after:
                continue
            if (title, target) in self.nocall:
                continue
            if target == INDIRECT:
                callees.extend(self.targets(title, context))
            else:
                callees.append(target)
        for target in callees:
            guards = self.cuts.get((title, target))
            if guards and guards.intersection(path):
                continue  # inside a guard: this call is not made
            d, p = self.depth(target, context, path + [title])
            if d > best:
                best, best_path = d, p
        result = (size + best, [f"{name} {size}"] + best_path)
        self.memo[key] = result
        return result


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--ci-dir", required=True, help="build folder holding the .ci files")
    ap.add_argument("--table", required=True, help="the declared threads, indirect calls, "
                    "library frames (scripts/stack_budget.txt)")
    ap.add_argument("--services", help="the service table source (services_table.cpp)")
    ap.add_argument("--defines", nargs="*", default=[],
                    help="NAME[=VALUE] the service table is compiled with")
    ap.add_argument("--sources", nargs="*", default=[],
                    help="firmware folders scanned for threads created by name")
    ap.add_argument("--margin", type=int, required=True,
                    help="bytes of each stack kept free beyond the call graph's worst case")
    ap.add_argument("--report", help="markdown table of the threads, appended to this file")
    args = ap.parse_args(argv)

    try:
        graph = Graph()
        files = glob.glob(os.path.join(args.ci_dir, "**", "*.ci"), recursive=True)
        if not files:
            raise Error(f"no .ci files under {args.ci_dir} (-fcallgraph-info=su)")
        for path in sorted(files):
            graph.load(path)
        graph.link()
        table = Table()
        table.load(args.table)

        threads = []  # (name, entry title, stack, kind, context)
        for name, entry, stack, kind in table.threads:
            threads.append((name, graph.resolve(entry), stack, kind, {}))
        if args.services:
            defines = dict((d.split("=", 1) + ["1"])[:2] for d in args.defines if d)
            services, hooks = service_threads(args.services, defines)
            for name, entry, stack in services:
                threads.append((name, graph.resolve(entry), stack, "service", {}))
            for callback, stack in hooks:
                threads.append(("Hook thread", graph.resolve(HOOK_BODY), stack, "core",
                                {"{hook}": graph.resolve(callback)}))
        # one "Hook thread" per hook row, however many there are
        listed = {t[0] for t in threads} | {"Hook thread"}
        for name, path in sorted(created_thread_names(args.sources).items()):
            if name not in listed:
                raise Error(f"thread {name!r} (created in {path}) has no row in {args.table} "
                            "or the service table")

        walker = Walker(graph, table)
        task_entry = graph.resolve(TASK_ENTRY)
        core_body = graph.resolve(CORE_BODY)
        rows, over = [], []
        for index, (name, entry, stack, kind, context) in enumerate(threads):
            context = dict(context)
            context["{index}"] = index
            for placeholder, targets in table.contexts.get(name, {}).items():
                context[placeholder] = [graph.resolve(t) for t in targets]
            context["{thread}"] = name
            context["{entry}"] = entry
            context["{task}"] = entry if kind == "kernel" else core_body
            context["{returns}"] = kind == "core"
            worst, path = walker.depth(task_entry, context, [])
            left = stack - args.margin - worst
            rows.append((name, worst, stack, left, path))
            if left < 0:
                over.append(name)
        if walker.missing:
            raise Error("\n  ".join(["the table lacks what follows:"] + sorted(walker.missing.values())))
    except Error as e:
        print(f"stack budget: {e}", file=sys.stderr)
        return 1

    for name, worst, stack, left, path in rows:
        print(f"thread {name}: worst case {worst} B of {stack} B, margin {args.margin} B, "
              f"{left} B left ({' > '.join(path)})")
    if args.report:
        with open(args.report, "a", encoding="utf-8") as f:
            f.write(f"Worst-case stack of each thread (call graph of -fcallgraph-info=su, "
                    f"scripts/stack_budget.py), against its stack less a margin of "
                    f"{args.margin} B:\n\n")
            f.write("| thread | worst case | stack | margin | left |\n|---|---:|---:|---:|---:|\n")
            for name, worst, stack, left, _ in rows:
                f.write(f"| {name} | {worst} B | {stack} B | {args.margin} B | {left} B |\n")
            f.write("\n")
    for name in over:
        print(f"stack budget: thread {name} needs more than its stack less the margin",
              file=sys.stderr)
    return 1 if over else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
