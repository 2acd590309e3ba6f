// One entry of an opened device's "Requests" list, as the device manager
// tracks it. The request's information, result and image-buffer data are
// read through it.
#pragma once

#include "kt_types.h"

namespace kt {

class Request {
 public:
  // hRequest is the request's entry in the "Requests" list, or INVALID_ID
  // when the driver has no usable entry at that index.
  explicit Request(HOBJ hRequest) : hRequest_(hRequest) {}
  virtual ~Request() = default;
  Request(const Request&) = delete;
  Request& operator=(const Request&) = delete;

  HOBJ handle() const { return hRequest_; }

 private:
  HOBJ hRequest_;
};

}  // namespace kt
