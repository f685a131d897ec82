#include "crawlmere/platform/connection.h"

#include <cstring>

ConnectTarget::ConnectTarget(const ConnectRequest& request)
    : tls(request.tls), server_name(request.server_name), silence_seconds(request.silence_seconds) {
  if (request.address != nullptr && request.address_length <= sizeof address) {
    std::memcpy(&address, request.address, request.address_length);
    address_length = request.address_length;
  }
}

ConnectRequest ConnectTarget::AsConnectRequest() const {
  ConnectRequest request;
  request.address = reinterpret_cast<const sockaddr*>(&address);
  request.address_length = address_length;
  request.tls = tls;
  request.server_name = server_name;
  request.silence_seconds = silence_seconds;
  return request;
}

bool ConnectTarget::SameAs(const ConnectTarget& other) const {
  return address_length == other.address_length && std::memcmp(&address, &other.address, address_length) == 0 &&
         tls == other.tls && server_name == other.server_name && silence_seconds == other.silence_seconds;
}
