#pragma once

// Roles the group editor adds to the device tree's scheme.
namespace CustomGroupEditRoles {
// On to-add items: 1 while the device is in the added list (the row is
// hidden, never searched, counted or moved in again), 0 after it left.
constexpr int kRoleInGroup = 278;
// On added rows loaded from the stored group: its GroupID.
constexpr int kRoleGroupId = 286;
// Check states of added rows (role 269).
constexpr int kAddedUnchecked = 0;
constexpr int kAddedChecked = 2;
}  // namespace CustomGroupEditRoles
