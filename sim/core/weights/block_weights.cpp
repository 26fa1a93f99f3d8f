// Compiler plugin for firmware built for the simulated device: gives every basic-block callback
// the block's own cost in core cycles.
//
// The coverage instrumentation (-fsanitize-coverage=trace-pc) puts a call at the start of each
// basic block. Right after it, before the address or thread sanitizer adds its own code, this
// pass replaces each such call by vela_block_charge(cycles), where cycles is an estimate of the
// Thumb-2 instructions the Cortex-M33 runs for the block's statements
// (sim/core/src/cost_model.h holds the figures and their rationale). Reading the statements at
// that point makes the charge the same in the plain and the sanitizer builds: neither the
// address nor the thread sanitizer's code exists yet. The undefined-behaviour sanitizer's checks
// do (it works earlier); they are recognised by the report they branch to and cost nothing. Every
// operation counts as a 32-bit one: the host's long and pointers are 64 bits wide where the
// device's are 32, and a statement's type cannot tell a uint64_t from a size_t.

// The compiler's headers need this order (each one uses the ones before it).
// clang-format off
#include <gcc-plugin.h>
#include <plugin-version.h>
#include <tree.h>
#include <tree-pass.h>
#include <context.h>
#include <function.h>
#include <basic-block.h>
#include <gimple.h>
#include <gimple-iterator.h>
#include <internal-fn.h>
#include <stringpool.h>
#include <ggc.h>
#include <ssa.h>
#include <tree-cfg.h>
// clang-format on

#include "../src/cost_model.h"

int plugin_is_GPL_compatible;

namespace {

using namespace sim::detail::weights;

bool in_memory(tree t) {
    if (t == NULL_TREE || TREE_CODE(t) == SSA_NAME || is_gimple_min_invariant(t))
        return false;
    return REFERENCE_CLASS_P(t) || (DECL_P(t) && !is_gimple_reg(t));
}

unsigned words_of(tree t) {
    tree size = TYPE_SIZE_UNIT(TREE_TYPE(t));
    if (!size || !tree_fits_uhwi_p(size))
        return 1;
    const unsigned long bytes = tree_to_uhwi(size);
    return bytes <= 4 ? 1 : static_cast<unsigned>((bytes + 3) / 4);
}

unsigned operation(tree_code code) {
    switch (code) {
    CASE_CONVERT:
    case SSA_NAME:
    case INTEGER_CST:
    case REAL_CST:
    case VIEW_CONVERT_EXPR:
    case PAREN_EXPR:
        return 0;
    case TRUNC_MOD_EXPR:
    case FLOOR_MOD_EXPR:
    case CEIL_MOD_EXPR:
    case ROUND_MOD_EXPR:
        return kModCycles;
    case TRUNC_DIV_EXPR:
    case FLOOR_DIV_EXPR:
    case CEIL_DIV_EXPR:
    case ROUND_DIV_EXPR:
    case EXACT_DIV_EXPR:
    case RDIV_EXPR:
        return kDivCycles;
    case COND_EXPR:
    case MIN_EXPR:
    case MAX_EXPR:
    case ABS_EXPR:
    case LT_EXPR:
    case LE_EXPR:
    case GT_EXPR:
    case GE_EXPR:
    case EQ_EXPR:
    case NE_EXPR:
    case UNORDERED_EXPR:
    case ORDERED_EXPR:
        return kSelectCycles;
    default:
        return kAluCycles;
    }
}

// The divisions of 64 bits by a variable seen so far in a block. The device has no 64-bit divide:
// the library's division with remainder gives quotient and remainder of the same operands in one
// call, so the second of the pair costs no more than an ordinary operation.
struct WideDivisions {
    tree seen[8][2] = {};
    unsigned count = 0;
    bool first(tree a, tree b) {
        for (unsigned i = 0; i < count; i++)
            if (operand_equal_p(seen[i][0], a, 0) && operand_equal_p(seen[i][1], b, 0))
                return false;
        if (count < 8) {
            seen[count][0] = a;
            seen[count][1] = b;
            count++;
        }
        return true;
    }
};

bool is_division(tree_code code) {
    switch (code) {
    case TRUNC_DIV_EXPR:
    case FLOOR_DIV_EXPR:
    case CEIL_DIV_EXPR:
    case ROUND_DIV_EXPR:
    case TRUNC_MOD_EXPR:
    case FLOOR_MOD_EXPR:
    case CEIL_MOD_EXPR:
    case ROUND_MOD_EXPR:
        return true;
    default:
        return false;
    }
}

unsigned internal_call_cost(internal_fn fn);

bool calls_sanitizer_report(gimple* s) {
    if (!is_gimple_call(s) || gimple_call_internal_p(s) || !gimple_call_fndecl(s))
        return false;
    const char* name = IDENTIFIER_POINTER(DECL_NAME(gimple_call_fndecl(s)));
    return strstr(name, "__ubsan_handle") || strstr(name, "__asan_report");
}

// A statement only the sanitizer build has: its checks, not firmware work.
bool sanitizer_only(gimple* s) {
    if (is_gimple_call(s) && gimple_call_internal_p(s))
        return internal_call_cost(gimple_call_internal_fn(s)) == 0;
    return calls_sanitizer_report(s);
}

bool reports_to_sanitizer(basic_block bb) {
    for (gimple_stmt_iterator i = gsi_start_bb(bb); !gsi_end_p(i); gsi_next(&i))
        if (calls_sanitizer_report(gsi_stmt(i)))
            return true;
    return false;
}

// A branch the undefined-behaviour sanitizer added (to its report), and the block it splits off.
bool is_sanitizer_check(basic_block bb) {
    gimple* last = last_stmt(bb);
    if (!last || gimple_code(last) != GIMPLE_COND)
        return false;
    edge e;
    edge_iterator ei;
    FOR_EACH_EDGE(e, ei, bb->succs)
    if (reports_to_sanitizer(e->dest))
        return true;
    return false;
}

// An address computed only for the one load or store that uses it: the core's register-offset
// addressing does the add.
bool folds_into_access(const gassign* g) {
    tree lhs = gimple_assign_lhs(g);
    if (gimple_assign_rhs_code(g) != POINTER_PLUS_EXPR || TREE_CODE(lhs) != SSA_NAME)
        return false;
    gimple* user = nullptr;
    unsigned users = 0;
    use_operand_p use;
    imm_use_iterator uses;
    FOR_EACH_IMM_USE_FAST(use, uses, lhs) {
        gimple* u = USE_STMT(use);
        if (is_gimple_debug(u) || sanitizer_only(u))
            continue;
        user = u;
        users++;
    }
    if (users != 1 || !is_gimple_assign(user) || !gimple_assign_single_p(user))
        return false;
    tree base_of_load = gimple_assign_rhs1(user);
    tree base_of_store = gimple_assign_lhs(user);
    const auto based_on = [lhs](tree ref) {
        return TREE_CODE(ref) == MEM_REF && TREE_OPERAND(ref, 0) == lhs;
    };
    return based_on(base_of_load) || based_on(base_of_store);
}

unsigned assign_cost(const gassign* g, WideDivisions& wide) {
    if (folds_into_access(g))
        return 0;
    tree lhs = gimple_assign_lhs(g);
    tree rhs = gimple_assign_rhs1(g);
    const tree_code code = gimple_assign_rhs_code(g);
    if (is_division(code) && INTEGRAL_TYPE_P(TREE_TYPE(lhs)) &&
        TYPE_PRECISION(TREE_TYPE(lhs)) > 32 && TREE_CODE(gimple_assign_rhs2(g)) != INTEGER_CST)
        return wide.first(rhs, gimple_assign_rhs2(g)) ? kWideDivisionCycles : kAluCycles;
    const bool store = in_memory(lhs);
    const bool load = gimple_assign_single_p(g) && in_memory(rhs);
    if (store && load) // an aggregate copy
        return kCopyCycles + kCopyCyclesPerWord * words_of(lhs);
    unsigned c = (store ? kStoreCycles : 0) + (load ? kLoadCycles : 0);
    if (!load)
        c += operation(gimple_assign_rhs_code(g));
    if (!load && !store && gimple_assign_rhs_code(g) == ADDR_EXPR)
        c += kAluCycles; // an address: a literal load or an add to a base
    return c;
}

unsigned internal_call_cost(internal_fn fn) {
    switch (fn) {
    case IFN_UBSAN_CHECK_ADD: // the sanitizer build's checked arithmetic: the operation itself
    case IFN_UBSAN_CHECK_SUB:
    case IFN_UBSAN_CHECK_MUL:
        return kAluCycles;
    case IFN_UBSAN_NULL: // checks only the sanitizer build has
    case IFN_UBSAN_BOUNDS:
    case IFN_UBSAN_VPTR:
    case IFN_UBSAN_OBJECT_SIZE:
    case IFN_UBSAN_PTR:
    case IFN_ASAN_CHECK:
    case IFN_ASAN_MARK:
    case IFN_ASAN_POISON:
    case IFN_ASAN_POISON_USE:
    case IFN_TSAN_FUNC_EXIT:
    case IFN_FALLTHROUGH:
    case IFN_UNIQUE:
    case IFN_ANNOTATE:
    case IFN_DEFERRED_INIT:
        return 0;
    default:
        return kAluCycles;
    }
}

unsigned call_cost(const gcall* g) {
    if (gimple_call_internal_p(g))
        return internal_call_cost(gimple_call_internal_fn(g));
    unsigned c = kCallCycles + kCallCyclesPerArgument * gimple_call_num_args(g);
    if (!gimple_call_fndecl(g))
        c += kAluCycles; // an indirect call: the target into a register
    if (in_memory(gimple_call_lhs(g)))
        c += kStoreCycles;
    return c;
}

unsigned statement_cost(gimple* s, WideDivisions& wide) {
    switch (gimple_code(s)) {
    case GIMPLE_ASSIGN:
        return assign_cost(as_a<gassign*>(s), wide);
    case GIMPLE_CALL:
        return call_cost(as_a<gcall*>(s));
    case GIMPLE_COND:
        return kCompareBranchCycles;
    case GIMPLE_SWITCH:
        return kSwitchCycles;
    case GIMPLE_RETURN:
        return kReturnCycles;
    case GIMPLE_ASM:
        return kAluCycles;
    default:
        return 0;
    }
}

bool is_block_callback(gimple* s) {
    return is_gimple_call(s) && gimple_call_builtin_p(s, BUILT_IN_SANITIZER_COV_TRACE_PC);
}

// The callback's declaration, made once per compilation and kept alive across the compiler's
// garbage collections (a root registered in plugin_init).
tree g_charge_decl = NULL_TREE;
const ggc_root_tab kRoots[] = {
    {&g_charge_decl, 1, sizeof(g_charge_decl), &gt_ggc_mx_tree_node, &gt_pch_nx_tree_node},
    LAST_GGC_ROOT_TAB,
};

tree charge_decl(tree like) {
    tree& decl = g_charge_decl;
    if (decl == NULL_TREE) {
        tree type = build_function_type_list(void_type_node, unsigned_type_node, NULL_TREE);
        decl = build_fn_decl("vela_block_charge", type);
        // the same promises as the callback it replaces
        TREE_NOTHROW(decl) = TREE_NOTHROW(like);
        DECL_ATTRIBUTES(decl) = DECL_ATTRIBUTES(like);
    }
    return decl;
}

const pass_data kPassData = {
    GIMPLE_PASS,
    "vela_block_weights",
    OPTGROUP_NONE,
    TV_NONE,
    PROP_cfg,
    0,
    0,
    0,
    0,
};

struct BlockWeights : gimple_opt_pass {
    explicit BlockWeights(gcc::context* ctx) : gimple_opt_pass(kPassData, ctx) {}
    opt_pass* clone() override { return new BlockWeights(m_ctxt); }
    bool gate(function*) override { return flag_sanitize_coverage != 0; }

    unsigned int execute(function* fun) override {
        basic_block entry = single_succ(ENTRY_BLOCK_PTR_FOR_FN(fun));
        basic_block bb;
        FOR_EACH_BB_FN(bb, fun) {
            gimple_stmt_iterator callback = gsi_none();
            const bool split_by_check = single_pred_p(bb) && is_sanitizer_check(single_pred(bb));
            unsigned cycles =
                (split_by_check ? 0 : kBlockCycles) + (bb == entry ? kEntryCycles : 0);
            const bool check = is_sanitizer_check(bb);
            WideDivisions wide;
            for (gimple_stmt_iterator i = gsi_start_bb(bb); !gsi_end_p(i); gsi_next(&i)) {
                gimple* s = gsi_stmt(i);
                if (is_gimple_debug(s))
                    continue;
                if (is_block_callback(s) && gsi_end_p(callback))
                    callback = i;
                else if (!(check && s == last_stmt(bb)) && !sanitizer_only(s))
                    cycles += statement_cost(s, wide);
            }
            if (gsi_end_p(callback))
                continue;
            cycles = cycles ? cycles : 1; // the budget's slow path needs every block to count
            gimple* old = gsi_stmt(callback);
            gcall* charge = gimple_build_call(
                charge_decl(gimple_call_fndecl(old)), 1, build_int_cst(unsigned_type_node, cycles));
            gimple_set_location(charge, gimple_location(old));
            gimple_move_vops(charge, old);
            gsi_replace(&callback, charge, false);
        }
        return 0;
    }
};

} // namespace

int plugin_init(plugin_name_args* info, plugin_gcc_version* version) {
    if (!plugin_default_version_check(version, &gcc_version))
        return 1;
    register_callback(
        info->base_name, PLUGIN_REGISTER_GGC_ROOTS, nullptr, const_cast<ggc_root_tab*>(kRoots));
    for (const char* after : {"sancov", "sancov_O0"}) {
        register_pass_info pass;
        pass.pass = new BlockWeights(g);
        pass.reference_pass_name = after;
        pass.ref_pass_instance_number = 0; // every instance
        pass.pos_op = PASS_POS_INSERT_AFTER;
        register_callback(info->base_name, PLUGIN_PASS_MANAGER_SETUP, nullptr, &pass);
    }
    return 0;
}
