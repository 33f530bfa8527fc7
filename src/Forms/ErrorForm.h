#pragma once
#include <string>

class QWidget;

// The error dialog: an error text with a Copy button.
class TfrmError {
 public:
  static void ShowError(const std::string& text, QWidget* parent = nullptr);
};
