// PeerConnection: a type without fields or behaviour that nothing makes; the peer connections of a
// call are the call media's own. Header only.
#pragma once

namespace quorvane {

class PeerConnection {};

}  // namespace quorvane
