// What the server needs of the system beyond Asio's portable calls: the
// processors, the descriptors it may hold, a listening socket that takes
// no new connection while it still hands over those it has, and what a
// socket the service manager passed is.
#ifndef TARVOPALM_SERVICE_SYSTEM_H
#define TARVOPALM_SERVICE_SYSTEM_H

#include <boost/asio/ip/tcp.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>

namespace RateService {

// The processors the service may run on, at least one.
unsigned Processors();

// The connections the process can hold beside what else it keeps open,
// at most wanted: the bound on open files is raised as far as they need.
std::size_t RoomForConnections(std::size_t wanted);

// Sets what a listening socket, opened and not bound yet, needs before it
// binds: on Linux, that the connections of an earlier run that linger
// (TIME_WAIT) do not keep the port; on Windows, that the port is bound
// alone (SO_EXCLUSIVEADDRUSE), so that a port another program listens on
// is found taken, and no other program can listen on it meanwhile.
void PrepareToListen(boost::asio::ip::tcp::acceptor& acceptor);

// Lets other sockets of this process listen on the port the acceptor,
// opened and not bound yet, binds to, each with a queue of its own that
// the system fills in turn. False where the system cannot.
bool SharePort(boost::asio::ip::tcp::acceptor& acceptor);

// Hands the listening socket's connections over once their first bytes
// have come (or seconds have passed), where the system can; 0 seconds: at
// once again.
void AcceptWithData(boost::asio::ip::tcp::acceptor& acceptor, int seconds);

// Makes the listening socket complete no new handshake: a client whose
// connection begins from now on is refused once the socket closes, while
// the connections the system has completed, or completes from handshakes
// already under way, wait to be accepted. False where the system cannot:
// then whatever waits when the socket closes is reset.
bool StopNewHandshakes(boost::asio::ip::tcp::acceptor& acceptor);

// Fills size bytes at data from the system's source of secret randomness;
// false when it cannot.
bool FillRandom(unsigned char* data, std::size_t size);

// The address a socket the service manager passed (a descriptor or a
// handle) listens on, when it is a listening TCP socket; nothing else.
std::optional<boost::asio::ip::tcp::endpoint> ListeningEndpoint(std::intptr_t socket);

}  // namespace RateService

#endif
