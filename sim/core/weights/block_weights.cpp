// Compiler plugin for firmware built for the simulated device: gives every basic-block callback
// the block's own cost in core cycles.
//
// The coverage instrumentation (-fsanitize-coverage=trace-pc) puts a call at the start of each
// basic block. Right after it, before the address or thread sanitizer adds its own code, this
// pass replaces each such call by vela_block_charge(cycles), where cycles is an estimate of the
// Thumb-2 instructions the Cortex-M33 runs for the block's statements
// (sim/core/src/cost_model.h holds the figures and their rationale). Reading the statements at
// that point makes the charge the same in the plain and the sanitizer builds: neither the
// address nor the thread sanitizer's code exists yet. What does exist only there costs nothing:
// the undefined-behaviour sanitizer's checks (it works earlier; recognised by the report they
// branch to, with the values only they use), and the firmware's own calls of the sanitizer
// runtime (the heap's poisoning) with the branches on their answers and the blocks those split
// off. Every operation counts as a 32-bit one: the host's long and pointers are 64 bits wide
// where the device's are 32, and a statement's type cannot tell a uint64_t from a size_t.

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

const char* callee_name(gimple* s) {
    if (!is_gimple_call(s) || gimple_call_internal_p(s) || !gimple_call_fndecl(s))
        return nullptr;
    return IDENTIFIER_POINTER(DECL_NAME(gimple_call_fndecl(s)));
}

bool calls_sanitizer_report(gimple* s) {
    const char* name = callee_name(s);
    return name && (strstr(name, "__ubsan_handle") || strstr(name, "__asan_report"));
}

// A call of the sanitizer runtime's interface (the firmware's own poisoning of the memory its
// heap manages): only the sanitizer build makes it.
bool calls_sanitizer_interface(gimple* s) {
    const char* name = callee_name(s);
    return name && (strncmp(name, "__asan_", 7) == 0 || strncmp(name, "__sanitizer_", 12) == 0 ||
                    strncmp(name, "__lsan_", 7) == 0);
}

// Statements and values of the sanitizer build alone are followed this many steps deep.
constexpr int kSanitizerDepth = 4;

bool sanitizer_only(gimple* s, int depth = kSanitizerDepth);
bool is_sanitizer_check(basic_block bb);

// A value only the sanitizer runtime's answers make (whether a header is poisoned, say).
bool sanitizer_value(tree t, int depth = kSanitizerDepth) {
    if (t == NULL_TREE || TREE_CODE(t) != SSA_NAME || depth == 0)
        return false;
    gimple* def = SSA_NAME_DEF_STMT(t);
    if (!def)
        return false;
    if (calls_sanitizer_interface(def))
        return true;
    if (!is_gimple_assign(def))
        return false;
    bool from_sanitizer = false;
    for (unsigned i = 1; i < gimple_num_ops(def); i++) {
        tree op = gimple_op(def, i);
        if (op == NULL_TREE || is_gimple_min_invariant(op))
            continue;
        if (!sanitizer_value(op, depth - 1))
            return false;
        from_sanitizer = true;
    }
    return from_sanitizer;
}

// A value whose only users are statements of the sanitizer build (the offset a pointer check
// gets, the operands of a shift check).
bool feeds_sanitizer_only(tree t, int depth) {
    if (t == NULL_TREE || TREE_CODE(t) != SSA_NAME || depth == 0)
        return false;
    unsigned users = 0;
    use_operand_p use;
    imm_use_iterator uses;
    FOR_EACH_IMM_USE_FAST(use, uses, t) {
        gimple* u = USE_STMT(use);
        if (is_gimple_debug(u))
            continue;
        const bool check_branch =
            gimple_code(u) == GIMPLE_COND && gimple_bb(u) && is_sanitizer_check(gimple_bb(u));
        if (!check_branch && !sanitizer_only(u, depth - 1))
            return false;
        users++;
    }
    return users > 0;
}

// A statement only the sanitizer build has: its checks, not firmware work.
bool sanitizer_only(gimple* s, int depth) {
    if (is_gimple_call(s) && gimple_call_internal_p(s))
        return internal_call_cost(gimple_call_internal_fn(s)) == 0;
    if (calls_sanitizer_report(s))
        return true;
    if (calls_sanitizer_interface(s))
        return !gimple_call_lhs(s) || !in_memory(gimple_call_lhs(s));
    if (is_gimple_assign(s) && !in_memory(gimple_assign_lhs(s)))
        return feeds_sanitizer_only(gimple_assign_lhs(s), depth);
    return false;
}

bool reports_to_sanitizer(basic_block bb) {
    for (gimple_stmt_iterator i = gsi_start_bb(bb); !gsi_end_p(i); gsi_next(&i))
        if (calls_sanitizer_report(gsi_stmt(i)))
            return true;
    return false;
}

// A branch the sanitizer build alone has: one the undefined-behaviour sanitizer added (to its
// report), or one on the sanitizer runtime's answer (a header poisoned or not).
bool is_sanitizer_check(basic_block bb) {
    gimple* last = last_stmt(bb);
    if (!last || gimple_code(last) != GIMPLE_COND)
        return false;
    tree a = gimple_cond_lhs(last);
    tree b = gimple_cond_rhs(last);
    if ((sanitizer_value(a) || is_gimple_min_invariant(a)) &&
        (sanitizer_value(b) || is_gimple_min_invariant(b)) &&
        (sanitizer_value(a) || sanitizer_value(b)))
        return true;
    edge e;
    edge_iterator ei;
    FOR_EACH_EDGE(e, ei, bb->succs)
    if (reports_to_sanitizer(e->dest))
        return true;
    return false;
}

// The sanitizer check that bb is an arm of (null when none): bb is the check itself, or its one
// predecessor is the check and bb has one successor.
basic_block arm_of_check(basic_block bb) {
    if (is_sanitizer_check(bb))
        return bb;
    if (single_pred_p(bb) && single_succ_p(bb) && is_sanitizer_check(single_pred(bb)))
        return single_pred(bb);
    return nullptr;
}

// A block the plain build does not have as a block of its own: split off by a sanitizer check,
// or where the arms of one such check join again. Its own branch is not charged.
bool split_by_sanitizer(basic_block bb) {
    if (single_pred_p(bb) && is_sanitizer_check(single_pred(bb)))
        return true;
    if (EDGE_COUNT(bb->preds) < 2)
        return false;
    basic_block origin = nullptr;
    edge e;
    edge_iterator ei;
    FOR_EACH_EDGE(e, ei, bb->preds) {
        basic_block check = arm_of_check(e->src);
        if (!check || (origin && check != origin))
            return false;
        origin = check;
    }
    return true;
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

// A shift by a constant that defines t (null when t is something else).
const gassign* constant_shift(tree t) {
    if (t == NULL_TREE || TREE_CODE(t) != SSA_NAME)
        return nullptr;
    gimple* def = SSA_NAME_DEF_STMT(t);
    if (!def || !is_gimple_assign(def))
        return nullptr;
    const gassign* g = as_a<const gassign*>(def);
    const tree_code code = gimple_assign_rhs_code(g);
    if ((code != LSHIFT_EXPR && code != RSHIFT_EXPR) ||
        TREE_CODE(gimple_assign_rhs2(g)) != INTEGER_CST ||
        TYPE_PRECISION(TREE_TYPE(gimple_assign_lhs(g))) > 32)
        return nullptr;
    return g;
}

bool takes_shifted_operand(tree_code code) {
    switch (code) {
    case PLUS_EXPR:
    case MINUS_EXPR:
    case POINTER_PLUS_EXPR:
    case BIT_AND_EXPR:
    case BIT_IOR_EXPR:
    case BIT_XOR_EXPR:
        return true;
    default:
        return false;
    }
}

// A shift by a constant whose one user is an add, subtract, logic operation or compare: Thumb-2
// shifts the second operand of those in the same instruction (eor r2, r3, r2, lsr #8). Of two
// shifted operands only one folds.
bool folds_into_operand(const gassign* g) {
    if (constant_shift(gimple_assign_lhs(g)) != g)
        return false;
    tree lhs = gimple_assign_lhs(g);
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
    if (users != 1)
        return false;
    if (gimple_code(user) == GIMPLE_COND) {
        tree a = gimple_cond_lhs(user);
        return a != lhs || !constant_shift(gimple_cond_rhs(user));
    }
    if (!is_gimple_assign(user) || !takes_shifted_operand(gimple_assign_rhs_code(user)))
        return false;
    tree a = gimple_assign_rhs1(user);
    return a != lhs || !constant_shift(gimple_assign_rhs2(user));
}

// Whether t addresses a load or store: the base of one, or an offset added for one alone.
bool addresses_access(tree t) {
    use_operand_p use;
    imm_use_iterator uses;
    FOR_EACH_IMM_USE_FAST(use, uses, t) {
        gimple* u = USE_STMT(use);
        if (!is_gimple_assign(u))
            continue;
        const gassign* a = as_a<const gassign*>(u);
        if (gimple_assign_rhs_code(a) == POINTER_PLUS_EXPR && folds_into_access(a))
            return true;
        for (tree ref : {gimple_assign_lhs(a), gimple_assign_rhs1(a)})
            if (TREE_CODE(ref) == MEM_REF && TREE_OPERAND(ref, 0) == t)
                return true;
    }
    return false;
}

// A loop's step of an index or pointer by a small constant, where the index addresses a load or
// store: the core's post-indexed addressing steps it in the same instruction (ldrb r3, [r0], #1).
bool folds_into_post_index(const gassign* g) {
    const tree_code code = gimple_assign_rhs_code(g);
    tree step = gimple_assign_rhs2(g);
    tree from = gimple_assign_rhs1(g);
    tree lhs = gimple_assign_lhs(g);
    if ((code != PLUS_EXPR && code != POINTER_PLUS_EXPR) || TREE_CODE(step) != INTEGER_CST ||
        !tree_fits_shwi_p(step) || tree_to_shwi(step) <= 0 || tree_to_shwi(step) > 255 ||
        TREE_CODE(from) != SSA_NAME || TREE_CODE(lhs) != SSA_NAME)
        return false;
    gimple* def = SSA_NAME_DEF_STMT(from);
    if (!def || gimple_code(def) != GIMPLE_PHI)
        return false;
    bool loops_back = false;
    for (unsigned i = 0; i < gimple_phi_num_args(def); i++)
        loops_back = loops_back || gimple_phi_arg_def(def, i) == lhs;
    return loops_back && addresses_access(from);
}

unsigned assign_cost(const gassign* g, WideDivisions& wide) {
    if (folds_into_access(g) || folds_into_operand(g) || folds_into_post_index(g))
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

// The register access layer's calls stand for one load or store on the device, which the bus
// charges itself with its wait states (bus.cpp), as the modify step of a read-modify-write
// charges its ALU instruction.
bool register_access(const char* name) {
    static constexpr const char* kAccesses[] = {
        "vela_reg_read",
        "vela_reg_write",
        "vela_mem_read32",
        "vela_mem_read16",
        "vela_mem_read8",
        "vela_mem_write32",
        "vela_reg_modify_step",
    };
    for (const char* access : kAccesses)
        if (strcmp(name, access) == 0)
            return true;
    return false;
}

unsigned call_cost(const gcall* g) {
    if (gimple_call_internal_p(g))
        return internal_call_cost(gimple_call_internal_fn(g));
    if (const char* name = callee_name(const_cast<gcall*>(g)); name && register_access(name))
        return 0;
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
            const bool split_by_check = split_by_sanitizer(bb);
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
            if (cycles == 0 && split_by_check) {
                // Work of the sanitizer build alone; never a loop by itself, so nothing to count.
                gimple* old = gsi_stmt(callback);
                unlink_stmt_vdef(old);
                gsi_remove(&callback, true);
                release_defs(old);
                continue;
            }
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
