_X-Advertisement:*
_X-Mailer:*mass mail*
_X-Mailer:*bulk mail*
_X-Mailer:*group mail*
_X-Spam-Flag: YES*
_X-Spam-Status: Yes*
