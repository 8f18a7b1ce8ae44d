#!/usr/bin/python3
# The peer of "mailbench parse": Python's email package reads the message (its classic API: the
# modern header policy takes minutes over a Subject of 100,000 encoded words), decodes the
# subject and the sender, converts the text bodies from their charsets and decodes every
# attachment.
import sys
from email import message_from_binary_file
from email.header import decode_header, make_header


def text(value):
    return str(make_header(decode_header(value))) if value else ''


with open(sys.argv[1], 'rb') as f:
    m = message_from_binary_file(f)
subject = text(m['subject'])
sender = text(m['from'])
bodies = 0
attachments = 0
for part in m.walk():
    if part.is_multipart():
        continue
    data = part.get_payload(decode=True) or b''
    if part.get_content_disposition() == 'attachment' or part.get_filename() or part.get_content_maintype() != 'text':
        attachments += len(data)
    else:
        bodies += len(data.decode(part.get_content_charset() or 'ascii', 'replace'))
print(len(subject), len(sender), bodies, attachments)
