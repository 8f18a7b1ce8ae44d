/*
 * Empties a node's strings in place; numbers, flags and pointers keep their values.
 */
#include "zevbnodedata.h"

void ClearNodeData(TZEVBNodeData& data)
{
    data.Caption.clear();
    data.KeyPath.clear();
    data.ID.clear();
    data.Text1.clear();
    data.Text2.clear();
    data.Text3.clear();
    data.Text4.clear();
}
