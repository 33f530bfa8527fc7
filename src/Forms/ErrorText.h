#pragma once
// What the user reads of an error: the errors that carry what they were about (a file
// refused as a template, a data set that could not be read) are worded in the window's
// language from their fields; every other error shows its message. UI thread.
#include <exception>
#include <string>

struct EDataSetFailed;
struct EReportStepFailed;
struct ETemplateRefused;

std::string TemplateFaultText(const ETemplateRefused& AError);
std::string DataSetFailedText(const EDataSetFailed& AError);
std::string ReportStepFailedText(const EReportStepFailed& AError);
std::string UserErrorText(const std::exception& AError);
// AMessage when AError is empty or no std::exception.
std::string UserErrorText(const std::exception_ptr& AError, const std::string& AMessage);
