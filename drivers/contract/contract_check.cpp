// Compiles the contract header as C++: its static assertions run here.
#include "drv_contract.h"

int drv_contract_cpp_check() { return static_cast<int>(sizeof(sTagInfo_dll)); }
