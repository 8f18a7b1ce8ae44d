// The round trip of the XML harnesses: a text loaded into an object of class T, what the
// object then writes checked and loaded again.
#pragma once
#include "foundation/zevxmlobject.h"
#include <QByteArray>
#include <cstdlib>

// Whatever the text: what the object writes is never damaged and reads back to the same text,
// and the damage check of the text itself finishes.
template <class T>
void RoundTrip(const QByteArray& text)
{
    T object;
    (void)XMLDamage(text, object.GetXMLTag());
    object.LoadFromXML(text);
    const QByteArray written = object.GetXML();
    if (!XMLDamage(written, object.GetXMLTag()).isEmpty())
        std::abort();
    T again;
    again.LoadFromXML(written);
    if (again.GetXML() != written)
        std::abort();
}
