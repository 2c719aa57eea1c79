// The status texts the host sees: the user's saved profile-status texts (ProfileStatus) and the
// busy texts of the automatic busy reply (BusyStatus). Both are value records with a JSON form:
// "id" and "status" written only when present (never as null) and read as absent when missing or
// null; "isCurrentStatus" always written as a boolean and required on reading.
// Stores: src/contacts/user_status_manager.h and src/contacts/user_busy_status_manager.h.
#pragma once

#include <optional>
#include <string>

namespace quorvane {

// One saved profile-status text. `id` is the stored row's identifier as 24 hexadecimal digits.
struct ProfileStatus {
  std::optional<std::string> id;
  std::optional<std::string> status;
  bool isCurrentStatus = false;

  ProfileStatus() = default;
  ProfileStatus(std::string statusText, bool isCurrentStatus)
      : status(std::move(statusText)), isCurrentStatus(isCurrentStatus) {}
  friend bool operator==(const ProfileStatus&, const ProfileStatus&) = default;
};

// One busy text. `id` is the stored row's identifier as 24 hexadecimal digits; records built from
// a text alone have none.
struct BusyStatus {
  std::optional<std::string> id;
  std::optional<std::string> status;
  bool isCurrentStatus = false;

  BusyStatus() = default;
  BusyStatus(std::string statusText, bool isCurrentStatus)
      : status(std::move(statusText)), isCurrentStatus(isCurrentStatus) {}
  friend bool operator==(const BusyStatus&, const BusyStatus&) = default;
};

// What updating a saved profile-status text answers (`statusMessage`).
struct StatusUpdateResult {
  bool status = false;
  std::string statusMessage;
  friend bool operator==(const StatusUpdateResult&, const StatusUpdateResult&) = default;
};

// What deleting a saved profile-status text answers; the label is `statusMessge`, as hosts know it.
struct StatusDeleteResult {
  bool status = false;
  std::string statusMessge;
  friend bool operator==(const StatusDeleteResult&, const StatusDeleteResult&) = default;
};

}  // namespace quorvane
