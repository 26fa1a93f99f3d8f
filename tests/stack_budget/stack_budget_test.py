#!/usr/bin/env python3
"""scripts/stack_budget.py on a call graph that arm-none-eabi-gcc wrote for fixture/graph.c
(graph.c.ci, with the frames of graph.c.su). The expected worst cases are summed by hand from
graph.c.su: Svc = vela_port_task_entry 0 + vela_thread_body 0 + service_main 72 + big_cb 312
(the deeper target of its indirect call) + fill 216 + memset 16 (declared) = 616 B; Idle =
vela_port_task_entry 0 + idle_loop 8 + small_cb 0 = 8 B."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPT = os.path.join(HERE, "..", "..", "scripts", "stack_budget.py")
FIXTURE = os.path.join(HERE, "fixture")


class StackBudget(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp()
        self.ci = os.path.join(self.dir, "ci")
        os.makedirs(self.ci)
        shutil.copy(os.path.join(FIXTURE, "graph.c.ci"), self.ci)
        self.table = os.path.join(self.dir, "table.txt")
        shutil.copy(os.path.join(FIXTURE, "table.txt"), self.table)
        self.services = os.path.join(self.dir, "services_table.cpp")
        shutil.copy(os.path.join(FIXTURE, "services_table.cpp"), self.services)
        self.sources = os.path.join(self.dir, "src")
        os.makedirs(self.sources)

    def tearDown(self):
        shutil.rmtree(self.dir)

    def run_script(self, margin=256):
        report = os.path.join(self.dir, "report.md")
        r = subprocess.run(
            [sys.executable, SCRIPT, "--ci-dir", self.ci, "--table", self.table,
             "--services", self.services, "--sources", self.sources, "--margin", str(margin),
             "--report", report],
            capture_output=True, text=True)
        text = ""
        if os.path.exists(report):
            with open(report) as f:
                text = f.read()
        return r.returncode, r.stdout, r.stderr, text

    def edit(self, path, old, new):
        with open(path) as f:
            s = f.read()
        self.assertIn(old, s)
        with open(path, "w") as f:
            f.write(s.replace(old, new))

    def test_known_graph_gives_the_hand_summed_worst_cases(self):
        status, out, err, report = self.run_script()
        self.assertEqual(status, 0, err)
        self.assertIn("thread Svc: worst case 616 B of 1024 B, margin 256 B, 152 B left", out)
        self.assertIn("thread Idle: worst case 8 B of 512 B, margin 256 B, 248 B left", out)
        self.assertIn("service_main 72 > big_cb 312 > fill 216 > memset", out)
        self.assertIn("| Svc | 616 B | 1024 B | 256 B | 152 B |", report)
        self.assertIn("| Idle | 8 B | 512 B | 256 B | 248 B |", report)

    def test_a_stack_is_full_at_its_worst_case_plus_the_margin(self):
        for stack, ok in ((872, True), (871, False)):
            with self.subTest(stack=stack):
                shutil.copy(os.path.join(FIXTURE, "services_table.cpp"), self.services)
                self.edit(self.services, '"svc", 1024,', f'"svc", {stack},')
                status, out, err, _ = self.run_script()
                self.assertEqual(status == 0, ok, out + err)
                if not ok:
                    self.assertIn("thread Svc needs more than its stack less the margin", err)

    def test_what_the_table_lacks_is_named(self):
        cases = (
            ("indirect service_main small_cb big_cb\n", "",
             "indirect call in service_main (graph.c:37:5) has no entry in the table"),
            ("external memset 16\n", "",
             "memset has no call-graph data and is not declared external (called from fill)"),
        )
        for old, new, message in cases:
            with self.subTest(message=message):
                shutil.copy(os.path.join(FIXTURE, "table.txt"), self.table)
                self.edit(self.table, old, new)
                status, _, err, _ = self.run_script()
                self.assertEqual(status, 1)
                self.assertIn(message, err)

    def add_loop(self):
        # two more functions in the compiler's format, 200 bytes each, calling each other; the
        # service's indirect call may reach them
        with open(os.path.join(self.ci, "loop.c.ci"), "w") as f:
            f.write('graph: { title: "loop.c"\n'
                    'node: { title: "loop_a" label: "loop_a\\nloop.c:1:6\\n200 bytes (static)" }\n'
                    'node: { title: "loop_b" label: "loop_b\\nloop.c:5:6\\n200 bytes (static)" }\n'
                    'edge: { sourcename: "loop_a" targetname: "loop_b" label: "loop.c:2:5" }\n'
                    'edge: { sourcename: "loop_b" targetname: "loop_a" label: "loop.c:6:5" }\n'
                    '}\n')
        self.edit(self.table, "small_cb big_cb", "small_cb big_cb loop_a")

    def test_recursion_is_refused(self):
        self.add_loop()
        status, _, err, _ = self.run_script()
        self.assertEqual(status, 1)
        self.assertIn("recursion: loop_a -> loop_b -> loop_a", err)

    def test_a_declared_bound_unrolls_the_recursion(self):
        # twice round loop_a -> loop_b: 72 + 2 * (200 + 200) = 872 B for Svc
        self.add_loop()
        with open(self.table, "a") as f:
            f.write("bound loop_a 2\n")
        self.edit(self.services, '"svc", 1024,', '"svc", 2048,')
        status, out, err, _ = self.run_script()
        self.assertEqual(status, 0, err)
        self.assertIn("thread Svc: worst case 872 B of 2048 B", out)

    def test_a_call_declared_never_made_is_left_out(self):
        # without big_cb -> fill: 72 + max(fill 216 + memset 16, big_cb 312) = 384 B
        with open(self.table, "a") as f:
            f.write("nocall big_cb fill\n")
        status, out, err, _ = self.run_script()
        self.assertEqual(status, 0, err)
        self.assertIn("thread Svc: worst case 384 B of 1024 B", out)

    def run_with_defines(self, defines):
        report = os.path.join(self.dir, "report.md")
        return subprocess.run(
            [sys.executable, SCRIPT, "--ci-dir", self.ci, "--table", self.table,
             "--services", self.services, "--defines", *defines, "--sources", self.sources,
             "--margin", "256", "--report", report],
            capture_output=True, text=True)

    def test_rows_are_taken_as_the_table_is_compiled(self):
        # a row under #if or #else counts only where the compiler keeps it: Filler is
        # vela_port_task_entry 0 + vela_thread_body 0 + fill 216 + memset 16 = 232 B, Small is
        # small_cb 0 B
        row = '"svc", 1024, KestrelInternalApplicationFlagDefault},\n'
        self.edit(self.services, row,
                  row + "#if HAS_FILLER\n"
                  '    {fill, "Filler", "filler", 512, KestrelInternalApplicationFlagDefault},\n'
                  "#else\n"
                  "#ifndef NO_SMALL\n"
                  '    {small_cb, "Small", "small", 512, KestrelInternalApplicationFlagDefault},\n'
                  "#endif\n"
                  "#endif\n")
        cases = (
            ([], ["Small"], ["Filler"]),
            (["HAS_FILLER=0"], ["Small"], ["Filler"]),
            (["HAS_FILLER=1"], ["Filler"], ["Small"]),
            (["HAS_FILLER"], ["Filler"], ["Small"]),
            (["NO_SMALL=1"], [], ["Filler", "Small"]),
        )
        for defines, present, absent in cases:
            with self.subTest(defines=defines):
                r = self.run_with_defines(defines)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertIn("thread Svc: worst case 616 B", r.stdout)
                for name in present:
                    worst = {"Filler": 232, "Small": 0}[name]
                    self.assertIn(f"thread {name}: worst case {worst} B of 512 B", r.stdout)
                for name in absent:
                    self.assertNotIn(f"thread {name}:", r.stdout)

    def test_a_condition_it_cannot_weigh_is_refused(self):
        for line in ("#if defined(HAS_FILLER) && X", "#elif HAS_FILLER", "#endif"):
            with self.subTest(line=line):
                shutil.copy(os.path.join(FIXTURE, "services_table.cpp"), self.services)
                self.edit(self.services, "[] = {\n", "[] = {\n" + line + "\n")
                r = self.run_with_defines([])
                self.assertEqual(r.returncode, 1)
                self.assertIn("services_table.cpp:", r.stderr)

    def test_a_service_counts_what_its_body_does_before_the_entry(self):
        # a core thread body defined at line 20 whose entry call is at line 25; a helper inlined
        # from line 10 makes an indirect call too. For a service (entry never returns) the body's
        # call at line 22 counts and the one at line 30 does not: 0 + 8 + max(before 100,
        # entry 40) = 108 B, where the line-10 call taken as the entry's would give 8 + 40 = 48 B
        with open(os.path.join(FIXTURE, "graph.c.ci")) as f:
            base = f.read()
        body = 'node: { title: "vela_thread_body" label: "vela_thread_body\\ngraph.c:12:6\\n0 bytes (static)" }\n'
        self.assertIn(body.replace("\\\\", "\\"), base)
        lines = [l for l in base.split("\n") if '"vela_thread_body"' not in l and l != "}"]
        lines += [
            'node: { title: "vela_thread_body" label: "vela_thread_body\\nbody.c:20:6\\n8 bytes (static)" }',
            'node: { title: "before_entry" label: "before_entry\\nbody.c:40:6\\n100 bytes (static)" }',
            'node: { title: "after_entry" label: "after_entry\\nbody.c:45:6\\n500 bytes (static)" }',
            'node: { title: "svc_entry" label: "svc_entry\\nbody.c:50:6\\n40 bytes (static)" }',
            'edge: { sourcename: "vela_thread_body" targetname: "__indirect_call" label: "body.c:10:5" }',
            'edge: { sourcename: "vela_thread_body" targetname: "before_entry" label: "body.c:22:5" }',
            'edge: { sourcename: "vela_thread_body" targetname: "__indirect_call" label: "body.c:25:5" }',
            'edge: { sourcename: "vela_thread_body" targetname: "after_entry" label: "body.c:30:5" }',
            "}",
        ]
        with open(os.path.join(self.ci, "graph.c.ci"), "w") as f:
            f.write("\n".join(lines) + "\n")
        with open(self.services, "w") as f:
            f.write('const KestrelInternalApplication KESTREL_SERVICES[] = {\n'
                    '    {svc_entry, "Entry", "entry", 1024, KestrelInternalApplicationFlagDefault},\n'
                    '};\n')
        status, out, err, _ = self.run_script()
        self.assertEqual(status, 0, err)
        self.assertIn("thread Entry: worst case 108 B of 1024 B", out)

    def test_a_thread_created_without_a_row_is_refused(self):
        # through the core, and through the toolkit's OS layer
        for line in ('VelaThread* t = vela_thread_alloc_ex("Stray", 512, stray_main, nullptr);',
                     'lv_thread_init(&unit.thread, "Stray", LV_THREAD_PRIO_HIGH, run, 4096, 0);'):
            with self.subTest(line=line):
                with open(os.path.join(self.sources, "stray.cpp"), "w") as f:
                    f.write(line + "\n")
                status, _, err, _ = self.run_script()
                self.assertEqual(status, 1)
                self.assertIn("thread 'Stray'", err)
                self.assertIn("has no row", err)


if __name__ == "__main__":
    unittest.main()
