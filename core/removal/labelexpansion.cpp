#include "core/removal/labelexpansion.h"

#include <opencv2/imgproc/detail/gcgraph.hpp>

#include <algorithm>
#include <cmath>

namespace {

// An expansion counts as an improvement when it lowers the energy by more than this share.
constexpr double LeastGain = 1.0e-4;

// Pairwise costs of two graph nodes under one expansion, split into the unary parts and the edge
// that the graph takes (Kolmogorov and Zabih's construction): keep = 0, switch to alpha = 1.
struct PairTerms
{
    float switchFirst = 0, keepFirst = 0, switchSecond = 0, keepSecond = 0, edge = 0;
};

PairTerms pairTerms(float bothKeep, float firstKeeps, float secondKeeps)
{
    // Both switched pay nothing; a seam that would break regularity is shortened.
    const float edge = std::max(0.0f, firstKeeps + secondKeeps - bothKeep);
    bothKeep = std::min(bothKeep, firstKeeps + secondKeeps);
    PairTerms terms;
    const float first = secondKeeps - bothKeep;
    (first > 0 ? terms.switchFirst : terms.keepFirst) = std::abs(first);
    const float second = -secondKeeps;
    (second > 0 ? terms.switchSecond : terms.keepSecond) = std::abs(second);
    terms.edge = edge;
    return terms;
}

} // namespace

LabelExpansion::LabelExpansion(const std::vector<cv::Mat>& colours, const cv::Mat& labels,
                               const cv::Mat& free, float seamScale, float seamFloor, float seamCap)
    : m_colours(colours)
    , m_labels(labels.clone())
    , m_node(labels.size(), CV_32SC1, cv::Scalar(-1))
    , m_labelCount(int(colours.size()))
    , m_seamScale(seamScale)
    , m_seamFloor(seamFloor)
    , m_seamCap(seamCap)
{
    for (int y = 0; y < free.rows; ++y) {
        const uchar* f = free.ptr<uchar>(y);
        int* node = m_node.ptr<int>(y);
        for (int x = 0; x < free.cols; ++x)
            if (f[x]) {
                node[x] = m_nodes++;
                m_points.emplace_back(x, y);
            }
    }
    m_costs.assign(size_t(m_nodes) * size_t(m_labelCount), 0.0f);
}

float LabelExpansion::seam(int a, int b, int y0, int x0, int y1, int x1) const
{
    if (a == b)
        return 0.0f;
    const auto distance = [&](int y, int x) {
        const uchar* p = m_colours[size_t(a)].ptr<uchar>(y) + 4 * x;
        const uchar* q = m_colours[size_t(b)].ptr<uchar>(y) + 4 * x;
        const float d0 = float(p[0]) - float(q[0]), d1 = float(p[1]) - float(q[1]),
                    d2 = float(p[2]) - float(q[2]);
        return std::sqrt(d0 * d0 + d1 * d1 + d2 * d2);
    };
    return m_seamFloor
        + std::min(m_seamCap, 0.5f * m_seamScale * (distance(y0, x0) + distance(y1, x1)));
}

void LabelExpansion::startFeasible()
{
    for (int n = 0; n < m_nodes; ++n) {
        const float* c = costs(n);
        if (c[m_labels.at<uchar>(m_points[size_t(n)])] >= Forbidden)
            setLabel(n, int(std::min_element(c, c + m_labelCount) - c));
    }
}

double LabelExpansion::energy() const
{
    double total = 0;
    for (int n = 0; n < m_nodes; ++n) {
        const cv::Point p = m_points[size_t(n)];
        const int a = m_labels.at<uchar>(p);
        total += m_costs[size_t(n) * size_t(m_labelCount) + size_t(a)];
        for (const cv::Point& q : {cv::Point(p.x + 1, p.y), cv::Point(p.x, p.y + 1),
                                   cv::Point(p.x - 1, p.y), cv::Point(p.x, p.y - 1)}) {
            if (q.x < 0 || q.y < 0 || q.x >= m_labels.cols || q.y >= m_labels.rows)
                continue;
            // A pair of free pixels is met twice, a free pixel and a fixed one once.
            const float cost = seam(a, m_labels.at<uchar>(q), p.y, p.x, q.y, q.x);
            total += m_node.at<int>(q) >= 0 ? 0.5 * cost : cost;
        }
    }
    return total;
}

bool LabelExpansion::run(int rounds, const std::atomic_bool* cancelled)
{
    double current = energy();
    for (int round = 0; round < rounds; ++round) {
        bool improved = false;
        for (int alpha = 0; alpha < m_labelCount; ++alpha) {
            if (cancelled && cancelled->load(std::memory_order_relaxed))
                return false;
            const cv::Mat before = m_labels.clone();
            if (!expand(alpha))
                continue;
            const double after = energy();
            if (after < current - LeastGain * std::abs(current)) {
                current = after;
                improved = true;
            } else {
                before.copyTo(m_labels);
            }
        }
        if (!improved)
            break;
    }
    return true;
}

// The pairs of one expansion: the graph's edges, and each vertex's costs of keeping its label and
// of switching to alpha, seams to pixels that cannot change included.
struct LabelExpansion::Expansion
{
    std::vector<int> vertex;
    std::vector<cv::Point> points;
    std::vector<float> keep, change;
    std::vector<std::pair<int, int>> pairs;
    std::vector<float> edges;
};

void LabelExpansion::addPair(Expansion& e, int alpha, const cv::Point& p, const cv::Point& q) const
{
    const int mp = m_node.at<int>(p), mq = m_node.at<int>(q);
    const int v = mp >= 0 ? e.vertex[size_t(mp)] : -1;
    const int w = mq >= 0 ? e.vertex[size_t(mq)] : -1;
    if (v < 0 && w < 0)
        return;
    const int a = m_labels.at<uchar>(p), b = m_labels.at<uchar>(q);
    const float bothKeep = seam(a, b, p.y, p.x, q.y, q.x);
    if (v < 0 || w < 0) {
        // One side cannot change: the other pays the seam of keeping or of switching.
        const int changing = v < 0 ? w : v;
        const int fixed = v < 0 ? a : b;
        e.keep[size_t(changing)] += bothKeep;
        e.change[size_t(changing)] += seam(alpha, fixed, p.y, p.x, q.y, q.x);
        return;
    }
    const PairTerms t =
        pairTerms(bothKeep, seam(a, alpha, p.y, p.x, q.y, q.x), seam(alpha, b, p.y, p.x, q.y, q.x));
    e.change[size_t(v)] += t.switchFirst;
    e.keep[size_t(v)] += t.keepFirst;
    e.change[size_t(w)] += t.switchSecond;
    e.keep[size_t(w)] += t.keepSecond;
    if (t.edge > 0) {
        e.pairs.emplace_back(v, w);
        e.edges.push_back(t.edge);
    }
}

// The vertices of one expansion: free pixels that do not hold alpha and may take it.
LabelExpansion::Expansion LabelExpansion::expansionOf(int alpha) const
{
    Expansion e;
    e.vertex.assign(size_t(m_nodes), -1);
    for (int n = 0; n < m_nodes; ++n) {
        const cv::Point p = m_points[size_t(n)];
        const int a = m_labels.at<uchar>(p);
        const float* c = m_costs.data() + size_t(n) * size_t(m_labelCount);
        if (a == alpha || c[alpha] >= Forbidden)
            continue;
        e.vertex[size_t(n)] = int(e.points.size());
        e.points.push_back(p);
        e.keep.push_back(c[a]);
        e.change.push_back(c[alpha]);
    }
    return e;
}

// One expansion: every free pixel either keeps its label or takes alpha, by a minimum cut (the
// source side keeps). False when no pixel could take alpha.
bool LabelExpansion::expand(int alpha)
{
    Expansion e = expansionOf(alpha);
    if (e.points.empty())
        return false;
    for (int n = 0; n < m_nodes; ++n) {
        const cv::Point p = m_points[size_t(n)];
        // Each pair once: right and down of a free pixel, and left and up of one where that
        // neighbour is fixed.
        for (const cv::Point& q : {cv::Point(p.x + 1, p.y), cv::Point(p.x, p.y + 1),
                                   cv::Point(p.x - 1, p.y), cv::Point(p.x, p.y - 1)}) {
            if (q.x < 0 || q.y < 0 || q.x >= m_labels.cols || q.y >= m_labels.rows)
                continue;
            const bool backwards = q.x < p.x || q.y < p.y;
            if (!backwards)
                addPair(e, alpha, p, q);
            else if (m_node.at<int>(q) < 0)
                addPair(e, alpha, q, p);
        }
    }
    const int vertices = int(e.points.size());
    bool changed = false;
    if (e.pairs.empty()) {
        // No two vertices are tied: each decides alone (the graph needs an edge).
        for (int v = 0; v < vertices; ++v)
            if (e.change[size_t(v)] < e.keep[size_t(v)]) {
                m_labels.at<uchar>(e.points[size_t(v)]) = uchar(alpha);
                changed = true;
            }
        return changed;
    }
    cv::detail::GCGraph<float> graph(unsigned(vertices), unsigned(2 * e.pairs.size()));
    for (int v = 0; v < vertices; ++v) {
        graph.addVtx();
        graph.addTermWeights(v, e.change[size_t(v)], e.keep[size_t(v)]);
    }
    for (size_t i = 0; i < e.pairs.size(); ++i)
        graph.addEdges(e.pairs[i].first, e.pairs[i].second, e.edges[i], 0.0f);
    graph.maxFlow();
    for (int v = 0; v < vertices; ++v)
        if (!graph.inSourceSegment(v)) {
            m_labels.at<uchar>(e.points[size_t(v)]) = uchar(alpha);
            changed = true;
        }
    return changed;
}
