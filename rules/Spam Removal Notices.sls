*you are receiving this*because you*
*to be removed*
*remove*in the subject*
*removal instructions*
*do not wish to receive*
*from our mailing list*
*future mailings*
*opt-in list*
*opted in*
*opt-out*
*this message is sent in compliance*
*s. 1618*
*s.1618*
*section 301*
*one-time mailing*
*one time mailing*
*no longer wish to receive*
*wish to be removed*
*click here to be removed*
*email address was obtained*
*not wish to receive*
*remove yourself*
