#pragma once

// The first argument that makes the test executable act as the detached start test's child.
inline constexpr char kDetachedChildArgument[] = "--detached-child";
// The first argument that makes it harden itself and report through its exit status.
inline constexpr char kHardenedChildArgument[] = "--hardened-child";
