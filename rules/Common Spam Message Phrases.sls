*this is not spam*
*bulk email*
*email marketing*
*100% guaranteed*
*100% free*
*absolutely free*
*money back guarantee*
*risk free*
*risk-free*
*no obligation*
*no credit check*
*no hidden fees*
*lowest rate*
*act now*
*order now*
*call now*
*limited time*
*million dollars*
*next of kin*
*strictly confidential*
*business proposal*
*dear sir*
*urgent reply needed*
*click below to claim*
*you have been selected*
*work from home*
*home based business*
*extra income*
*financial freedom*
*multi-level marketing*
*earn money*
*lose weight*
*weight loss*
*herbal*
*special promotion*
*buy direct*
*free quote*
*no experience*
*why pay more*
*all natural*
*instant access*
*your assistance*
*foreign account*
*transfer the sum*
*money order*
*toll-free*
*child support*
*grow rich*
*no investment*
*credit report*
*life insurance*
*visit our web*
*network marketing*
*internet business*
*home business*
*online business*
*call today*
*increase your*
*dear friend*
*be your own boss*
*financial independence*
*free access*
*promote your*
*offshore*
*extra money*
*earn extra*
*email address was obtained*
*united states dollars*
*million us dollars*
*late husband*
*late father*
*highly placed official*
*money-back*
*bad credit*
*targeted email*
*increase traffic*
*otcbb*
*home-based*
*removed from our*
*with remove in*
*reply with remove*
*debt consolidation*
*financial future*
*start your own*
*your own business*
*free information*
*special price*
*fixed rate*
*apply online*
*no fees*
*hidden charges*
*marketing message*
*e-mail marketing*
*guaranteed!*
*double your*
*enlarge your*
*descrambler*
*copy any dvd*
*background check*
*cash back*
*money making*
*money-making*
*make millions*
*free money*
*from our database*
*credit card information*
*growth hormone*
*government grant*
*grant money*
*free grant*
*dental plan*
*mortgage rate*
*lower your monthly*
*lower your payment*
*home owners*
*credit card debt*
*investment opportunity*
*hot girls*
*live sex*
*sex drive*
*printer cartridges*
*not a scam*
*100% legal*
*completely legal*
*no risk*
*from the comfort of your*
*financially independent*
*visitors to your*
