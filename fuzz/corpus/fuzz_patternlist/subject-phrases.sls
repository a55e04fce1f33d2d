*viagra*
*lose weight fast*
*100% free*
*act now*
*limited time offer*
*work from home*
*make money fast*
*earn extra cash*
*no prescription*
*online pharmacy*
*cheap meds*
*you have won*
*claim your prize*
*lottery winner*
*casino bonus*
*lowest mortgage rate*
*hot singles*
*replica watches*
*urgent business proposal*
adv:*
*\[adv\]*
