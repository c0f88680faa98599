#include "unpack/ppmmodel.h"

bool PpmModel::startBlock(LzDecoder&, int&) { return false; }
int PpmModel::decodeSymbol() { return -1; }
void PpmModel::resetMinimal() {}
