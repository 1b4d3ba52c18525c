// Test-only access to the mix memory's once-per-process report.
#pragma once

namespace AxDspHle {

// Lets the next out-of-window access report again.
void ResetMixAddressReportForTesting();

}  // namespace AxDspHle
