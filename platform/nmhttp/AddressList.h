// The system resolver as both socket libraries offer it: the same
// getaddrinfo, each under its own headers, which a backend includes first.
#ifndef TARVOPALM_NMHTTP_ADDRESSLIST_H
#define TARVOPALM_NMHTTP_ADDRESSLIST_H

#include <cstring>
#include <string>
#include <vector>

#include "platform/nmhttp/Socket.h"

namespace Socket {

inline std::vector<TAddress> ResolveStreamAddresses(const std::string& host, uint16_t port) {
  std::vector<TAddress> found;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &list) != 0) return found;
  for (const addrinfo* item = list; item; item = item->ai_next) {
    if (item->ai_addrlen > sizeof(TAddress::Bytes)) continue;
    TAddress address;
    std::memcpy(address.Bytes, item->ai_addr, item->ai_addrlen);
    address.Length = (int)item->ai_addrlen;
    address.IPv4 = item->ai_family == AF_INET;
    found.push_back(address);
  }
  freeaddrinfo(list);
  return found;
}

}  // namespace Socket

#endif
