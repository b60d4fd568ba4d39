// pdfcraft: the page builder. One Builder makes one PDF document from pages of elements:
//   builder.h  Builder, Page, Element, Form, Length, PageSize, GetStandardPageSize
//   color.h    Color (ColorRGB, ColorCMYK), ParseColor, DashPattern
//   text.h     TextChunk, TextChunkBoxElement (rich text), TextElement, TextBoxElement
//   shapes.h   LineElement, RectElement, CircleElement, EllipseElement
//   images.h   ImageElement, ImageBoxElement
//
//   Builder b = New();
//   Result<pdf::FontHandler*> font = b.NewCompositeFont(ttfBytes);
//   auto box = std::make_shared<TextBoxElement>();
//   box->Text = "Anna Muster 00:41:07";
//   box->Font = *font;
//   box->FontSize = 14;
//   box->Left = box->Top = {20, kMillimeter};
//   box->Width = {100, kMillimeter};
//   b.AddElement(box);                                      // on an A4 page made for it
//   Result<std::string> pdf = b.Build();
#pragma once

#include "pdfcraft/barcodes.h"
#include "pdfcraft/builder.h"
#include "pdfcraft/color.h"
#include "pdfcraft/images.h"
#include "pdfcraft/shapes.h"
#include "pdfcraft/text.h"
