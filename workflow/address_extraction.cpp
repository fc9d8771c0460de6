#include "workflow/address_extraction.h"

#include "workflow/charset.h"
#include "workflow/first_capture.h"
#include "workflow/form_encoding.h"
#include "workflow/local_link.h"
#include "workflow/scraping_patterns.h"
#include "workflow/text_trim.h"

namespace quellbrook {

DownloadAddresses ExtractAddresses(const CurrentShare& share, FormClient& client, std::string_view fileHostServer,
                                   std::string_view typedCode)
{
    const std::string body =
        "file_id=" + EncodeFormValue(share.FileId) + "&hash_key=" + EncodeFormValue(share.HashKey) +
        "&randcode=" + EncodeFormValue(TrimControlCharacters(typedCode)) + "&Comfirm.x=185&Comfirm.y=21";
    const HttpAnswer answer = client.Post(std::string(fileHostServer) + "/guest_loginV2.php", body,
                                          {"CONTENT-TYPE: application/x-www-form-urlencoded"});
    const std::string text = DecodeBody(answer.body, answer.header("Content-Type"), UndeclaredCharset::Utf8);

    // A wrong code or an answer of another shape simply leaves the entries absent.
    DownloadAddresses addresses;
    if (const Capture local = FirstCapture(text, patterns::LocalLink(), 1); local.found) {
        addresses.xuanfeng = "qqdl://" + local.text;
        addresses.plain = DecodeLocalLink(local.text);
    }
    if (Capture thunder = FirstCapture(text, patterns::ThunderLink(), 1); thunder.found)
        addresses.thunder = std::move(thunder.text);
    if (Capture flashget = FirstCapture(text, patterns::FlashGetLink(), 1); flashget.found)
        addresses.flashget = std::move(flashget.text);
    return addresses;
}

}  // namespace quellbrook
