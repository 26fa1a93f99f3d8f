// Execution contexts: switching from thread mode and from PendSV, per-context exception state,
// the host stack high-water mark.
#include "sim_test_util.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

using namespace simtest;

namespace {

// Boots small firmware bodies that create contexts, switch between them and check what each one
// finds when it is resumed. The tests use switches made in the PendSV handler, direct switches
// from thread mode, and misuse that has to end the boot with an error. Entry functions and vectors
// are captureless, so contexts and results live in globals or function statics. A context has to
// be created inside the boot and stored before another flow or a handler switches to it. A switch
// call returns only when some other flow switches back, so the code after it runs much later than
// the code before it.
std::vector<std::string> g_trace;
SimContext* g_a;
SimContext* g_b;
// Target of the next PendSV switch. It is written by yield_to and read by the handler.
SimContext* g_next;

void trace(const std::string& s) {
    g_trace.push_back(s);
}
std::string ipsr() {
    return std::to_string(__get_IPSR());
}

// The second trace runs only once the interrupted context is switched to again, on that context's
// own stack and still inside its PendSV. That is why "pendsv in a" is followed by b's lines, and
// "pendsv out a" comes only after b has yielded.
void pendsv_switch() {
    trace("pendsv in " + std::string(sim_context_current() == g_a ? "a" : "b"));
    sim_context_switch(g_next);
    trace(
        "pendsv out " + std::string(sim_context_current() == g_a ? "a" : "b") + " ipsr=" + ipsr());
}

// The target is stored before PendSV is pended, because the handler may run before sim_cpu_pend_sv
// returns. When this function returns, the other task has already run and yielded back.
void yield_to(SimContext* c) {
    g_next = c;
    sim_cpu_pend_sv();
}

void task_a(void*) {
    trace("a start ipsr=" + ipsr());
    yield_to(g_b);
    trace("a resumed ipsr=" + ipsr());
    yield_to(g_b);
    trace("a again");
    // The reset flow is never resumed, so the boot needs this explicit end. It gives the Until
    // reason the test expects.
    sim::end_boot(sim::EndReason::Until, "done");
}

void task_b(void*) {
    trace("b start ipsr=" + ipsr());
    yield_to(g_a);
    trace("b resumed ipsr=" + ipsr());
    yield_to(g_a);
    // When a ends the boot, b is still suspended in its second yield_to, so reaching this line
    // means a wrong switch.
    FAIL() << "b is never resumed a second time";
}

} // namespace

TEST(SimContext, SwitchesFromPendSvCarryTheirOwnExceptionState) {
    g_trace.clear();
    vectors[exc(-2)] = pendsv_switch;
    auto r = boot([] {
        // Bits 23:16 of this register hold the PendSV priority. 0xF0 is the lowest level with four
        // priority bits, so the switch does not preempt other handlers.
        wr(kShpr3, 0xF0u << 16);
        g_a = sim_context_create(task_a, nullptr, "a");
        g_b = sim_context_create(task_b, nullptr, "b");
        trace("reset flow");
        sim_context_switch(g_a); // first task from thread mode, as the scheduler start does
        FAIL() << "the reset flow is not resumed";
    });
    EXPECT_EQ(r.reason, sim::EndReason::Until) << r.message;
    // The order proves the interleaving and the numbers prove the exception state. b starts with
    // ipsr=0 although the switch to it was made inside a's PendSV, so a new context begins in
    // thread mode. A resumed handler reads 14, the PendSV exception number, and its task reads 0
    // again once the handler has returned.
    EXPECT_EQ(
        g_trace,
        (std::vector<std::string>{
            "reset flow",
            "a start ipsr=0",
            "pendsv in a",
            "b start ipsr=0",
            "pendsv in b",
            "pendsv out a ipsr=14",
            "a resumed ipsr=0",
            "pendsv in a",
            "pendsv out b ipsr=14",
            "b resumed ipsr=0",
            "pendsv in b",
            "pendsv out a ipsr=14",
            "a again"}));
}

static SimContext* g_worker;
static size_t g_after_use;

// Kept out of line so that the 64 KiB array has its own frame. Inlined into the worker's entry, it
// could already lower the stack when the first figure is taken.
__attribute__((noinline)) static void use_64k() {
    volatile char big[64 * 1024];
    // One volatile write every 64 bytes, 1024 in all, touches the whole length of the array and
    // cannot be optimised away.
    for (size_t i = 0; i < sizeof big; i += 64)
        big[i] = 1;
    g_after_use = sim_context_stack_unused(g_worker);
}

TEST(SimContext, StackHighWaterMarkFollowsRealUse) {
    static size_t before;
    // A second name for the file-level pointer, which use_64k also needs. Being static, it can be
    // used in the lambdas without a capture, as a plain function pointer requires.
    static SimContext*& worker = g_worker;
    static SimContext* reset;
    auto r = boot([] {
        reset = sim_context_current();
        worker = sim_context_create(
            [](void*) {
                before = sim_context_stack_unused(worker);
                use_64k();
                sim_context_switch(reset);
            },
            nullptr,
            "worker");
        EXPECT_GE(sim_context_stack_size(worker), 256u * 1024u);
        // only the start frame is written before the first switch
        EXPECT_GT(sim_context_stack_unused(worker), sim_context_stack_size(worker) - 256);
        sim_context_switch(worker);
        // The mark must not recover when use_64k returns and its frame is released, so the reset
        // flow reads the same figure as the worker did at its deepest point.
        EXPECT_EQ(sim_context_stack_unused(worker), g_after_use);
        // The worker is suspended in its switch back to the reset flow here, so its stack is not
        // the one in use.
        sim_context_destroy(worker);
    });
    EXPECT_EQ(r.reason, sim::EndReason::Idle) << r.message;
    EXPECT_GT(before, 128u * 1024u);            // a fresh context has used little
    EXPECT_LE(g_after_use + 64 * 1024, before); // the array is counted as used
}

TEST(SimContext, SwitchFromAnOrdinaryHandlerIsAnError) {
    static SimContext* other;
    // External interrupt 3 stands for any handler that is not PendSV. The switch it attempts has
    // to end the boot, so the empty entry of the target is not meant to run.
    vectors[exc(3)] = [] { sim_context_switch(other); };
    auto r = boot([] {
        other = sim_context_create([](void*) {}, nullptr, "other");
        nvic_enable(3);
        nvic_pend(3);
    });
    EXPECT_EQ(r.reason, sim::EndReason::Error);
    EXPECT_NE(r.message.find("other than PendSV"), std::string::npos) << r.message;
}

// An entry function has no caller to return to. The error must carry the name given at creation,
// so that the context at fault can be found.
TEST(SimContext, EntryReturningIsAnError) {
    auto r = boot([] {
        SimContext* c = sim_context_create([](void*) {}, nullptr, "quitter");
        sim_context_switch(c);
    });
    EXPECT_EQ(r.reason, sim::EndReason::Error);
    EXPECT_NE(r.message.find("quitter"), std::string::npos) << r.message;
}

TEST(SimContext, InterruptContextIsVisibleToTheCore) {
    static bool inside, outside;
    vectors[exc(0)] = [] { inside = sim::in_interrupt() && sim::current_exception() == 16; };
    auto r = boot([] {
        outside = !sim::in_interrupt();
        nvic_enable(0);
        sim::irq_pend(0);
        sim::consume(1);
    });
    EXPECT_EQ(r.reason, sim::EndReason::Idle) << r.message;
    EXPECT_TRUE(inside);
    EXPECT_TRUE(outside);
}

// Three flows switch round a ring many times. Each keeps values live across its switches (in
// callee-saved registers and on its stack), its own floating-point rounding mode, and can throw
// and catch through frames that switched away in between.
namespace ring {

constexpr int kFlows = 3;
constexpr int kRounds = 2000;
SimContext* g_flow[kFlows];
SimContext* g_reset;
long g_sum[kFlows];
int g_rounding_wrong[kFlows];
int g_caught[kFlows];
// None of these is FE_TONEAREST, which the reset flow uses, and no two are equal, so a mode
// leaking across any switch in the ring shows up.
const int kModes[kFlows] = {FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO};

// The order is 0, 1, 2, then the reset flow, so one switch to flow 0 gives each flow one turn.
void next(int me) {
    sim_context_switch(me + 1 < kFlows ? g_flow[me + 1] : g_reset);
}

// The frame is live across the switch and is then unwound by the throw. The volatile array forces
// its values to be read back from this flow's stack after the others have run. In round 5 it holds
// 5 to 20, which add up to 200.
__attribute__((noinline)) void switch_then_throw(int me, int round) {
    volatile int local[16];
    for (int i = 0; i < 16; ++i)
        local[i] = round + i;
    next(me);
    int s = 0;
    for (int i = 0; i < 16; ++i)
        s += local[i];
    throw s; // 16 * round + 120
}

// The argument is the flow's index cast to a pointer and is never dereferenced. The loop has no
// exit, because an entry that returns ends the boot with an error.
void flow(void* arg) {
    const int me = static_cast<int>(reinterpret_cast<intptr_t>(arg));
    std::fesetround(kModes[me]);
    long a = 1, b = me, c = 7 * me;
    volatile long on_stack[64];
    for (int i = 0; i < 64; ++i)
        on_stack[i] = i * (me + 1);
    for (int round = 0;; ++round) {
        a += round;
        b ^= round;
        c += a - b;
        try {
            switch_then_throw(me, round);
        } catch (int s) {
            if (s == 16 * round + 120)
                ++g_caught[me];
        }
        if (std::fegetround() != kModes[me])
            ++g_rounding_wrong[me];
        long st = 0;
        for (int i = 0; i < 64; ++i)
            st += on_stack[i];
        // Example: flow 1 after round 3 has a = 1 + 0 + 1 + 2 + 3 = 7 and st = 2016 * 2 = 4032, so
        // it stores 4039. A damaged register or stack slot changes the sum.
        g_sum[me] = a + st; // a = 1 + r(r+1)/2, st = 2016 * (me + 1)
    }
}

} // namespace ring

TEST(SimContext, SwitchesKeepEachFlowsRegistersStackAndRoundingMode) {
    using namespace ring;
    static int host_rounding_wrong = 0;
    auto r = boot([] {
        g_reset = sim_context_current();
        for (int i = 0; i < kFlows; ++i) {
            g_flow[i] = sim_context_create(flow, reinterpret_cast<void*>(intptr_t(i)), "ring");
        }
        std::fesetround(FE_TONEAREST);
        for (int round = 0; round < kRounds; ++round) {
            // The first pass starts the flows, and each stops inside round 0. Every later pass
            // finishes one round and enters the next, which leaves the counts below one behind
            // kRounds.
            sim_context_switch(g_flow[0]);
            if (std::fegetround() != FE_TONEAREST)
                ++host_rounding_wrong;
        }
        std::fesetround(FE_TONEAREST);
    });
    EXPECT_EQ(r.reason, sim::EndReason::Idle) << r.message;
    EXPECT_EQ(host_rounding_wrong, 0);
    for (int i = 0; i < kFlows; ++i) {
        EXPECT_EQ(g_rounding_wrong[i], 0) << "flow " << i;
        // the last round's catch is still ahead: its flow waits in switch_then_throw
        EXPECT_EQ(g_caught[i], kRounds - 1) << "flow " << i;
        long rounds = kRounds - 2; // the last round whose sum was stored
        // After 2000 passes the last stored round is 1998, so flow 0 must hold 1 + 1998 * 1999 / 2
        // + 2016 = 1999018.
        EXPECT_EQ(g_sum[i], 1 + rounds * (rounds + 1) / 2 + 2016L * (i + 1)) << "flow " << i;
    }
}

#if defined(__SANITIZE_ADDRESS__)
static volatile char g_sink;
// The loop bound is inclusive on purpose: n = 16 writes a[16], one byte past the end.
__attribute__((noinline)) static void overflow_a_stack_array(int n) {
    volatile char a[16];
    volatile char* p = a; // past the array bounds' check, to the sanitizer's own
    for (int i = 0; i <= n; ++i)
        p[i] = 1;
    g_sink = a[0];
}
#endif

// The sanitizer follows the switches: an overrun of an array on a flow's own stack, after that
// flow has been switched away from and back, is reported as what it is.
TEST(SimContext, SanitizerSeesAStackOverrunOnASwitchedFlow) {
#if defined(__SANITIZE_ADDRESS__)
    // The statement runs in a child process, which must die with this text in its error output, so
    // the report does not stop the test program.
    EXPECT_DEATH(
        {
            static SimContext* reset;
            static SimContext* worker;
            boot([] {
                reset = sim_context_current();
                worker = sim_context_create(
                    [](void*) {
                        // The worker leaves and is resumed before it overruns, so the report
                        // depends on the sanitizer knowing the right stack after a switch back.
                        sim_context_switch(reset);
                        overflow_a_stack_array(16);
                        sim_context_switch(reset);
                    },
                    nullptr,
                    "worker");
                sim_context_switch(worker);
                sim_context_switch(worker);
            });
        },
        "stack-buffer-overflow");
#else
    GTEST_SKIP() << "needs the AddressSanitizer build (host-asan)";
#endif
}
