// Replaying a recorded session into the library, quickly and to the same pixels as
// `lumabrush edit` gives for the same script.
//
// The library's state after a script depends only on the order of its calls and on
// which Process carries which event (each Process takes the parameters as they are
// then). A replay may therefore leave out work whose result later calls overwrite:
//  - an apply whose scales a later apply of the same commit segment recomputes (a
//    stroke between them, so that the later one is never skipped; the same
//    compression mode; and no rebuild of the decomposition at the earlier one, which
//    only a change of the halo scale makes);
//  - the Process between two batches when the second sets no parameter, the two fit
//    the queue together and the queue would not merge the events at the seam; and a
//    Process that carries no event at all.
// Which applies may rebuild the decomposition follows from the halo scale in effect
// at each one: an apply rebuilds when its halo scale differs from the last one that
// ran, and the library keeps that value across inputs.
#pragma once

#include <vector>

#include "edit_script.h"
#include "editor_params.h"
#include "lumabrush.h"
#include "session.h"

namespace editor {

// The halo scale of the last apply that ran, as far as a script tells.
struct HaloState {
    float halo = 0.0f;
    bool known = true;
};

struct ScriptFacts {
    std::vector<LibraryParams> settings;  // per op: the parameters of the Process that carries it
    std::vector<bool> mayRebuild;         // per op: an apply that may rebuild the decomposition
    HaloState haloAfter;                  // after the whole script
    LibraryParams paramsAfter;            // the live parameters at the end
};

// What the library does with ops, starting from the parameters initial and the last
// applied halo scale `before`.
ScriptFacts analyseScript(const std::vector<cli::Op>& ops, const LibraryParams& initial, HaloState before = {});

struct ReplayPlan {
    std::vector<cli::Op> ops;
    size_t appliesLeftOut = 0;
    size_t processesLeftOut = 0;
};

// The ops to send for ops, leaving out what the result does not depend on (and the
// outputs). A script with a batch larger than the queue is left as it is.
ReplayPlan planReplay(const std::vector<cli::Op>& ops, const LibraryParams& initial, HaloState before = {},
                      int capacity = LUMABRUSH_QUEUE_CAPACITY);

// Whether two ops make the same library calls (their positions aside).
bool sameOp(const cli::Op& a, const cli::Op& b);
// Whether ops begins with prefix.
bool isPrefixOf(const std::vector<cli::Op>& prefix, const std::vector<cli::Op>& ops);

// Makes the library calls for ops through the session, as `lumabrush edit` makes
// them, and processes at the end when anything waits. state holds the parameters the
// library has and is updated by every set. Processing thread, under the library gate.
void sendOps(cli::Session& session, const std::vector<cli::Op>& ops, LibraryParams& state);

}  // namespace editor
