// Reverse-mode differentiation of straight-line double-precision code: every operation on a
// Var appends one node (its operands and their partial derivatives: two for an arithmetic
// operation, any number for a fused expression, Tape::push(ops, count)) to the tape of the
// thread, and one backward sweep over the tape gives the derivative of one output with respect
// to every input at the cost of a few times the recorded computation, whatever the number of
// inputs. A forward sweep gives the tangent-linear: the derivative of every node along one
// direction.
//
// Branches are taken on the values (the recorded computation is that of the branch taken),
// so the derivative is that of the branch taken. Constants (Var{x}) carry no node.
//
// The tape of a thread is reused from call to call: once it has grown to the largest
// computation seen, recording allocates nothing.
#pragma once

#include <cmath>
#include <cstddef>
#include <vector>

namespace fourstream::adjoint {

// A node: operands first .. first + count - 1 of the tape's operand list.
struct Node {
    int first, count;
};
struct Operand {
    int node;        // the operand's node
    double partial;  // d node / d operand
};

// A block of the computation whose adjoint is written by hand: its outputs are fresh inputs
// of the tape (nodes first .. first + count - 1, pushed after every node the block reads);
// when the backward sweep has reached them, apply() adds their adjoints, through the block's
// own derivative, to the adjoints of the nodes it read (below first) and the sweep goes on.
class Block {
  public:
    virtual ~Block() = default;
    // adj holds `lanes` adjoints per node (lane p of node k at lanes k + p).
    virtual void apply(std::vector<double>& adj, int lanes) const = 0;
    // Tangent-linear: sets the tangents of the outputs from those of the nodes it read.
    virtual void tangent(std::vector<double>& dot) const = 0;
};

class Tape {
  public:
    void clear() {
        nodes_.clear();
        operands_.clear();
        blocks_.clear();
    }
    // A node of one operand (b < 0) or two.
    [[gnu::always_inline]] int push(int a, double da, int b, double db) {
        const int first = static_cast<int>(operands_.size());
        operands_.push_back(Operand{a, da});
        if (b >= 0) operands_.push_back(Operand{b, db});
        nodes_.push_back(Node{first, b >= 0 ? 2 : 1});
        return static_cast<int>(nodes_.size()) - 1;
    }
    // A node of the operands ops[0 .. count - 1].
    [[gnu::always_inline]] int push(const Operand* ops, int count) {
        const int first = static_cast<int>(operands_.size());
        for (int k = 0; k < count; ++k) operands_.push_back(ops[k]);
        nodes_.push_back(Node{first, count});
        return static_cast<int>(nodes_.size()) - 1;
    }
    // A node of the operands pushed by operand() since the last node.
    void operand(int node, double partial) { operands_.push_back(Operand{node, partial}); }
    int close() {
        const int count = static_cast<int>(operands_.size()) - pending_;
        nodes_.push_back(Node{pending_, count});
        pending_ = static_cast<int>(operands_.size());
        return static_cast<int>(nodes_.size()) - 1;
    }
    void open() { pending_ = static_cast<int>(operands_.size()); }
    int input() {
        nodes_.push_back(Node{static_cast<int>(operands_.size()), 0});
        return static_cast<int>(nodes_.size()) - 1;
    }
    std::size_t size() const { return nodes_.size(); }
    // Registers a hand-written block whose outputs start at node first (the nodes pushed
    // last); it must live until the tape is cleared.
    void block(int first, const Block* b) { blocks_.push_back(Registered{first, b}); }

    // Adjoint sweep: adj (resized to the tape) receives d output / d node for every node.
    void backward(int output, std::vector<double>& adj) const {
        adj.assign(nodes_.size(), 0.0);
        if (output < 0) return;
        adj[static_cast<std::size_t>(output)] = 1.0;
        sweep<1>(static_cast<std::size_t>(output), adj);
    }

    // Two outputs in one sweep: adj (resized to twice the tape) receives d output_p / d node at
    // 2 node + p. An output of -1 has no derivatives (zeros).
    void backward2(int out0, int out1, std::vector<double>& adj) const {
        adj.assign(2 * nodes_.size(), 0.0);
        if (out0 >= 0) adj[2 * static_cast<std::size_t>(out0)] = 1.0;
        if (out1 >= 0) adj[2 * static_cast<std::size_t>(out1) + 1] = 1.0;
        const int top = out0 > out1 ? out0 : out1;
        if (top >= 0) sweep<2>(static_cast<std::size_t>(top), adj);
    }

    // Tangent-linear sweep: dot (one value per node) holds the directions of the inputs on
    // entry (the values at other nodes are ignored) and the derivative of every node along
    // them on return: dot_k = sum of partial x dot of its operands, the blocks by their own
    // tangent.
    void forward(std::vector<double>& dot) const {
        dot.resize(nodes_.size(), 0.0);
        std::size_t b = 0;
        for (std::size_t k = 0; k < nodes_.size(); ++k) {
            while (b < blocks_.size() && static_cast<std::size_t>(blocks_[b].first) == k)
                blocks_[b++].block->tangent(dot);
            const Node& n = nodes_[k];
            if (n.count == 0) continue;
            double d = 0.0;
            for (int o = n.first; o < n.first + n.count; ++o) {
                const Operand& op = operands_[static_cast<std::size_t>(o)];
                d += op.partial * dot[static_cast<std::size_t>(op.node)];
            }
            dot[k] = d;
        }
    }

  private:
    struct Registered {
        int first;
        const Block* block;
    };
    // Nodes top .. 0, with the hand-written blocks applied where the sweep meets them.
    template <int lanes>
    void sweep(std::size_t top, std::vector<double>& adj) const {
        std::size_t k = top + 1;
        for (std::size_t b = blocks_.size(); b-- > 0;) {
            const auto first = static_cast<std::size_t>(blocks_[b].first);
            if (first >= k) continue;
            sweep_nodes<lanes>(k, first, adj);
            blocks_[b].block->apply(adj, lanes);
            k = first;
        }
        sweep_nodes<lanes>(k, 0, adj);
    }
    // Nodes end - 1 down to begin.
    template <int lanes>
    void sweep_nodes(std::size_t end, std::size_t begin, std::vector<double>& adj) const {
        double* const a = adj.data();
        const Node* const nodes = nodes_.data();
        const Operand* const ops = operands_.data();
        for (std::size_t k = end; k-- > begin;) {
            const Node& n = nodes[k];
            if (n.count == 0) continue;
            const Operand* o = ops + n.first;
            const Operand* const last = o + n.count;
            if constexpr (lanes == 1) {
                const double g = a[k];
                if (g == 0.0) continue;
                for (; o != last; ++o) a[o->node] += g * o->partial;
            } else {
                const double g0 = a[2 * k], g1 = a[2 * k + 1];
                if (g0 == 0.0 && g1 == 0.0) continue;
                for (; o != last; ++o) {
                    const auto i = 2 * static_cast<std::size_t>(o->node);
                    a[i] += g0 * o->partial;
                    a[i + 1] += g1 * o->partial;
                }
            }
        }
    }

    std::vector<Node> nodes_;
    std::vector<Operand> operands_;
    std::vector<Registered> blocks_;
    int pending_ = 0;  // first operand of the node being built
};

// The tape of the calling thread (inline: every recorded operation asks for it).
inline Tape& tape() {
    thread_local Tape t;
    return t;
}

struct Var {
    double v = 0.0;
    int i = -1;  // node on the tape, -1 for a constant
    Var() = default;
    Var(double x) : v(x), i(-1) {}  // NOLINT: constants mix freely with variables
    Var(double x, int node) : v(x), i(node) {}
    static Var input(double x) { return Var(x, tape().input()); }
};

// A node for a result of one or two operands; none when no operand is a variable.
inline Var make(double v, const Var& a, double da) {
    if (a.i < 0) return Var(v);
    return Var(v, tape().push(a.i, da, -1, 0.0));
}
inline Var make(double v, const Var& a, double da, const Var& b, double db) {
    if (a.i < 0) return make(v, b, db);
    if (b.i < 0) return make(v, a, da);
    return Var(v, tape().push(a.i, da, b.i, db));
}

inline Var operator+(const Var& a, const Var& b) { return make(a.v + b.v, a, 1.0, b, 1.0); }
inline Var operator-(const Var& a, const Var& b) { return make(a.v - b.v, a, 1.0, b, -1.0); }
inline Var operator*(const Var& a, const Var& b) { return make(a.v * b.v, a, b.v, b, a.v); }
inline Var operator/(const Var& a, const Var& b) {
    const double q = a.v / b.v;
    return make(q, a, 1.0 / b.v, b, -q / b.v);
}
inline Var operator-(const Var& a) { return make(-a.v, a, -1.0); }
inline Var& operator+=(Var& a, const Var& b) { return a = a + b; }
inline Var& operator-=(Var& a, const Var& b) { return a = a - b; }

inline Var exp(const Var& a) {
    const double e = std::exp(a.v);
    return make(e, a, e);
}
inline Var expm1(const Var& a) { return make(std::expm1(a.v), a, std::exp(a.v)); }
inline Var sqrt(const Var& a) {
    const double s = std::sqrt(a.v);
    return make(s, a, s > 0.0 ? 0.5 / s : 0.0);
}

}  // namespace fourstream::adjoint
