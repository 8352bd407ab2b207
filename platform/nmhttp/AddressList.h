// The resolver's result list as socket addresses; both socket libraries
// give the same addrinfo shape, each under its own headers.
#ifndef TARVOPALM_NMHTTP_ADDRESSLIST_H
#define TARVOPALM_NMHTTP_ADDRESSLIST_H

#include <cstring>
#include <vector>

#include "platform/nmhttp/Socket.h"

namespace nmsocket {

template <class TAddrInfo>
std::vector<TAddress> CopyAddresses(const TAddrInfo* list, int ipv4Family) {
  std::vector<TAddress> found;
  for (const TAddrInfo* item = list; item; item = item->ai_next) {
    if (item->ai_addrlen > sizeof(TAddress::Bytes)) continue;
    TAddress address;
    std::memcpy(address.Bytes, item->ai_addr, item->ai_addrlen);
    address.Length = (int)item->ai_addrlen;
    address.IPv4 = item->ai_family == ipv4Family;
    found.push_back(address);
  }
  return found;
}

}  // namespace nmsocket

#endif
