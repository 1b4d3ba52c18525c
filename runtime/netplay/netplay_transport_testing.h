// For tests only; the program never includes this header.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/network_interfaces.h"
#include "platform/status.h"

namespace NetplayTransportTesting {
// Where LocalInterfaces and DeviceName ask the system; an empty function
// puts the system back.
using InterfaceSource = std::function<platform::Status(std::vector<platform::Ipv4InterfaceAddress>&)>;
using ComputerNameSource = std::function<platform::Status(std::string&)>;
void SetInterfaceSource(InterfaceSource source);
void SetComputerNameSource(ComputerNameSource source);
}  // namespace NetplayTransportTesting
