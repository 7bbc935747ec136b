// The "ColumbiaUP" collection: a file-import city family that adds nothing to the remessa base
// (qbkAbrasfRemessaCollection.h): the TX2 becomes the city's remessa, every web-service operation
// is refused naming the city.
#pragma once

#include "fiscal/nfse/providers/qbkAbrasfRemessaCollection.h"

namespace fb::nfse::columbiaup {

class TqbkColumbiaUPCollection : public abrasfremessa::TqbkAbrasfRemessaCollection {};

}  // namespace fb::nfse::columbiaup
