_*Authentication-Results:*dmarc=fail*
_[ 	]*dmarc=fail*
_*Authentication-Results:*dkim=fail*
_[ 	]*dkim=fail*
_*Authentication-Results:*spf=fail*
_[ 	]*spf=fail*
_Received-SPF: fail*
