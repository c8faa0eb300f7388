#include "tools/consensusremoval.h"

ConsensusRemoval findMovingObjects(const QImage&, const std::vector<ConsensusDonor>&,
                                   const ConsensusProgress&, const std::atomic_bool*)
{
    return ConsensusRemoval();
}

QRect applyMovingObjectRemoval(QImage&, const std::vector<ConsensusDonor>&, const QImage&, bool)
{
    return QRect();
}
