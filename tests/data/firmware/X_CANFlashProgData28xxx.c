//‘айл: X_CANFlashProgData28xxx.c
//ƒата создания: 2024-05-10 12:34:56
#include "DSP.h"
#include "X_CANFlashProgData.h"
//количество адресов в массиве FPAddrs
Uint16 const FPNumOfAddrs = 1;
//адреса начала частей прошивальщика
Uint32 const FPAddrs[] = {
0x003F8000
};
//длина частей прошивальщика
Uint16 const FPPartsLength[] = {
0x0002
};
//данные прошивальщика
Uint16 const FPData[] = {
0x1234,
0xABCD
};
