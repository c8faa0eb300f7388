#pragma once

#include <opencv2/core.hpp>

#include <atomic>
#include <vector>

// A labelling of a grid's pixels with frames by a multi-label graph cut (alpha-expansion): label l
// shows frame l there. Each free pixel pays the data cost of its label; two 4-neighbours with
// different labels a and b pay a seam cost, a floor plus how far frames a and b differ at both
// pixels, so seams run where the frames agree. Pixels that are not free keep their label and
// still pay the seams to their free neighbours.
class LabelExpansion
{
public:
    // A data cost that rules a label out.
    static constexpr float Forbidden = 1.0e6f;

    // colours: each label's frame over the grid, CV_8UC4 (colours, as compared, in the first
    // three channels). labels: CV_8UC1, the starting labels, each below colours.size(). free:
    // CV_8UC1, non-zero where a label may change. seamScale turns a colour distance (Euclidean,
    // in levels) into cost; seamFloor and seamCap bound a seam edge's cost.
    LabelExpansion(const std::vector<cv::Mat>& colours, const cv::Mat& labels, const cv::Mat& free,
                   float seamScale, float seamFloor, float seamCap);

    int nodes() const { return m_nodes; }
    // The node of a free pixel, -1 for a pixel that is not free.
    int nodeAt(int y, int x) const { return m_node.ptr<int>(y)[x]; }
    // The data costs of a node, one per label; all 0 until set.
    float* costs(int node) { return m_costs.data() + size_t(node) * size_t(m_labelCount); }
    // Starts a node on label instead of the label it was given.
    void setLabel(int node, int label)
    {
        m_labels.at<uchar>(m_points[size_t(node)]) = uchar(label);
    }
    // Starts every node whose label it cannot hold on its cheapest label.
    void startFeasible();

    // Expands every label in turn, rounds times or until no expansion lowers the energy. False
    // when cancelled.
    bool run(int rounds, const std::atomic_bool* cancelled);
    const cv::Mat& labels() const { return m_labels; }

private:
    struct Expansion;

    float seam(int a, int b, int y0, int x0, int y1, int x1) const;
    double energy() const;
    Expansion expansionOf(int alpha) const;
    void addPair(Expansion& expansion, int alpha, const cv::Point& p, const cv::Point& q) const;
    bool expand(int alpha);

    std::vector<cv::Mat> m_colours;
    cv::Mat m_labels;
    cv::Mat m_node;
    std::vector<cv::Point> m_points;
    std::vector<float> m_costs;
    int m_nodes = 0;
    int m_labelCount = 0;
    float m_seamScale, m_seamFloor, m_seamCap;
};
