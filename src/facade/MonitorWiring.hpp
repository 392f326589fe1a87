#pragma once
// Connects the runtime monitors (crash reporting, location, network performance) to the start
// service's switches, the upload side's seams and the facade's service ports.

namespace vernalo {

// Once, when the process's facade is made (main thread). Makes the shared crash reporter, location
// tracker and network-performance monitor.
void installMonitorServices();

}  // namespace vernalo
