/*
 * Holds the single explicit instantiation that the header's extern template declaration refers to.
 */
#include "runtime/audio/ax_accelerator.h"

namespace AxDspHle {

template class AcceleratorT<AXPBGc>;

}  // namespace AxDspHle
