// The one way to a request's data: look the device up, hold its request
// lock, bring the request table up to date and check the request number.
// Used by the request-data functions here and by the image output that
// reads requests.
#pragma once

#include <cstdio>

#include "acquisition/opened_device.h"
#include "acquisition/request.h"
#include "frame/exceptions.h"
#include "kt_error_codes.h"
#include "logging/sync_objects.h"

namespace kt {

// Runs work(request) under the device's request lock and returns its
// result. DMR_DEV_NOT_FOUND (nothing recorded) when hDrv is not open; throws
// EDeviceManager with DEV_INVALID_REQUEST_NUMBER for a request that does not
// exist, and the translated exception when the request's entry lacks a
// property it must have.
template <typename Work>
int withRequest(HOBJ hDrv, int requestNumber, Work&& work) {
  const OpenedDevice device = findOpenedDevice(hDrv);
  if (!device) return DMR_DEV_NOT_FOUND;
  CriticalSectionGuard lock(*device.requestLock);
  DeviceDriverFunctionInterface::RequestTable& requests = device.functions->updateRequests();
  if (requestNumber < 0 || static_cast<std::size_t>(requestNumber) >= requests.size()) {
    char message[128];
    std::snprintf(message, sizeof(message), "Request number %u is invalid. There are only %u requests at the moment",
                  static_cast<unsigned>(requestNumber), static_cast<unsigned>(requests.size()));
    throw EDeviceManager(message, DEV_INVALID_REQUEST_NUMBER);
  }
  Request& request = *requests[static_cast<std::size_t>(requestNumber)];
  request.bind();
  return work(request);
}

}  // namespace kt
