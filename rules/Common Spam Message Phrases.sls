*this is not spam*
*you are receiving this*because you*
*to be removed from*list*
*this message is sent in compliance*
*one-time mailing*
*100% guaranteed*
*no credit check*
*million dollars*
*bulk email*
*no hidden fees*
*as seen on tv*
*urgent reply needed*
*next of kin*
*click below to claim*
*dear friend*
*to be removed*
*removal instructions*
*remove*in the subject*
*money back guarantee*
*limited time offer*
*work from home*
*home based business*
*you have been selected*
*extra income*
*financial freedom*
*opt-in list*
*special promotion*
