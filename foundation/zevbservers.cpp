/*
 * Copies one set of mail settings over another, field by field, so empty source values overwrite
 * too.
 */
#include "zevbservers.h"

void TZEVBSMTPConnectionParams::AssignServer(const TZEVBSMTPConnectionParams* source)
{
    if (!source || source == this)
        return;
    Host = source->Host;
    Port = source->Port;
    SSLMethod = source->SSLMethod;
    AuthType = source->AuthType;
    UserName = source->UserName;
    PasswordEnc = source->PasswordEnc;
    AddressFrom = source->AddressFrom;
    AddressReplyTo = source->AddressReplyTo;
    Organization = source->Organization;
    // The source's flag decides, not this object's; when it is false the recipients already here
    // survive.
    if (source->DefineRecipients) {
        AddressTo = source->AddressTo;
        AddressCC = source->AddressCC;
        AddressBCC = source->AddressBCC;
    }
    if (source->DefineSubject)
        Subject = source->Subject;
}
