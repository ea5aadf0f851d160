// The agent service: the service core over the agent core's client.
#pragma once

#include "VelcaroServiceCore.h"
#include "ZNTClient.h"

using CVelcaroService = CVelcaroServiceT<ZNTClient>;
