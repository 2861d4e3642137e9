/*
 * Defines the server's listen port, 5611 until start, and the foreign-peer log flag.
 */
#include "client/server/ServerState.h"

std::int32_t ServerPort = 5611;
bool foreignPeerLogged = false;
