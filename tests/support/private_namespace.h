#pragma once

// Whether the test runs inside the private network namespace that
// scripts/run-tests makes (only loopback): only there may a test send to an
// address outside loopback, such as the default broadcast address, knowing
// that nothing leaves the machine.
bool inPrivateNetworkNamespace();
