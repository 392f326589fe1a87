#pragma once
// Text entry: a one-line text field and a multi-line text view, both with the text input traits
// (secure entry, content type) that say what kind of text they hold. Main thread only.

#include <memory>
#include <optional>
#include <string>

#include "vernalo/Export.hpp"
#include "vernalo/platform/ui/controls/Control.hpp"
#include "vernalo/platform/ui/controls/Label.hpp"
#include "vernalo/platform/ui/controls/ScrollView.hpp"

namespace vernalo::platform {

// The platform's text content types (the strings of its content type constants).
struct VERNALO_EXPORT TextContentType {
  static constexpr const char* kName = "name";
  static constexpr const char* kNamePrefix = "honorific-prefix";
  static constexpr const char* kGivenName = "given-name";
  static constexpr const char* kMiddleName = "additional-name";
  static constexpr const char* kFamilyName = "family-name";
  static constexpr const char* kNameSuffix = "honorific-suffix";
  static constexpr const char* kNickname = "nickname";
  static constexpr const char* kJobTitle = "job-title";
  static constexpr const char* kOrganizationName = "organization";
  static constexpr const char* kLocation = "location";
  static constexpr const char* kFullStreetAddress = "street-address";
  static constexpr const char* kStreetAddressLine1 = "address-line1";
  static constexpr const char* kStreetAddressLine2 = "address-line2";
  static constexpr const char* kAddressCity = "address-level2";
  static constexpr const char* kAddressState = "address-level1";
  static constexpr const char* kAddressCityAndState = "address-level1+2";
  static constexpr const char* kSublocality = "address-level3";
  static constexpr const char* kCountryName = "country-name";
  static constexpr const char* kPostalCode = "postal-code";
  static constexpr const char* kTelephoneNumber = "tel";
  static constexpr const char* kEmailAddress = "email";
  static constexpr const char* kURL = "url";
  static constexpr const char* kCreditCardNumber = "cc-number";
  static constexpr const char* kUsername = "username";
  static constexpr const char* kPassword = "password";
  static constexpr const char* kNewPassword = "new-password";
  static constexpr const char* kOneTimeCode = "one-time-code";
};

// What a text input says about its text.
class VERNALO_EXPORT TextInputTraits {
 public:
  virtual ~TextInputTraits() = default;
  bool isSecureTextEntry() const { return secure_; }
  void setSecureTextEntry(bool secure) { secure_ = secure; }
  // One of TextContentType, a host's own string, or none.
  const std::optional<std::string>& textContentType() const { return contentType_; }
  void setTextContentType(std::optional<std::string> type) { contentType_ = std::move(type); }

 private:
  bool secure_ = false;
  std::optional<std::string> contentType_;
};

// `text` as drawn by a secure input: one bullet per character (code point).
VERNALO_EXPORT std::string secureBullets(std::string_view text);

class VERNALO_EXPORT TextField : public Control, public TextAppearance, public TextInputTraits {
 public:
  enum class BorderStyle { none, line, bezel, roundedRect };
  // Space between the border and the text, left and right.
  static constexpr double kTextInset = 8;

  static std::shared_ptr<TextField> make(Rect frame = {},
                                         std::shared_ptr<const ClassInfo> cls = nullptr);
  explicit TextField(Rect frame = {}, std::shared_ptr<const ClassInfo> cls = nullptr);

  const std::optional<std::string>& text() const { return text_; }
  void setText(std::optional<std::string> text) { text_ = std::move(text); }
  const std::optional<std::string>& placeholder() const { return placeholder_; }
  void setPlaceholder(std::optional<std::string> placeholder) {
    placeholder_ = std::move(placeholder);
  }
  BorderStyle borderStyle() const { return border_; }
  void setBorderStyle(BorderStyle style) { border_ = style; }

  // Editing: a tap inside begins it (editingDidBegin); typed text appends (editingChanged);
  // endEditing ends it (editingDidEnd).
  bool isEditing() const { return editing_; }
  void beginEditing();
  void insertText(std::string_view text);
  void deleteBackward();
  void endEditing();

  void drawContent(GraphicsContext& context, Rect bounds) const override;

 protected:
  void endTracking(const Touch& touch, bool inside) override;

 private:
  std::optional<std::string> text_;
  std::optional<std::string> placeholder_;
  BorderStyle border_ = BorderStyle::none;
  bool editing_ = false;
};

class VERNALO_EXPORT TextView : public ScrollView, public TextAppearance, public TextInputTraits {
 public:
  static std::shared_ptr<TextView> make(Rect frame = {},
                                        std::shared_ptr<const ClassInfo> cls = nullptr);
  explicit TextView(Rect frame = {}, std::shared_ptr<const ClassInfo> cls = nullptr);

  const std::string& text() const { return text_; }
  void setText(std::string text) { text_ = std::move(text); }
  bool isEditable() const { return editable_; }
  void setEditable(bool editable) { editable_ = editable; }
  bool isSelectable() const { return selectable_; }
  void setSelectable(bool selectable) { selectable_ = selectable; }
  // Space between the bounds and the text container (default 8 above and below).
  EdgeInsets textContainerInset() const { return containerInset_; }
  void setTextContainerInset(EdgeInsets inset) { containerInset_ = inset; }
  // Space inside the text container before and after each line (default 5).
  double lineFragmentPadding() const { return lineFragmentPadding_; }
  void setLineFragmentPadding(double padding) { lineFragmentPadding_ = padding; }

  void drawContent(GraphicsContext& context, Rect bounds) const override;

 private:
  std::string text_;
  bool editable_ = true;
  bool selectable_ = true;
  EdgeInsets containerInset_{8, 0, 8, 0};
  double lineFragmentPadding_ = 5;
};

}  // namespace vernalo::platform
