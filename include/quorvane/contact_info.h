// ContactInfo: one contact as a name and a mobile number (device contact sync, vCard export).
#pragma once

#include <string>

namespace quorvane {

struct ContactInfo {
  std::string name;
  std::string mobileNumber;

  ContactInfo() = default;
  ContactInfo(std::string name, std::string mobileNumber)
      : name(std::move(name)), mobileNumber(std::move(mobileNumber)) {}
  friend bool operator==(const ContactInfo&, const ContactInfo&) = default;
};

}  // namespace quorvane
