#pragma once
// The fixed text of report.html around its data: the head ends by opening
// the <script type="application/json"> element that holds the data, the
// tail closes it and holds the page's own script and style, which draw
// everything from the data (no network, no outside file).

const char* ReportPageHead();
const char* ReportPageTail();
