#include "converter/PageMarks.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <vector>

namespace converter {

namespace {

bool Space(char c) {
  return c == 0 || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}
bool Delimiter(char c) {
  return c != 0 && std::strchr("()<>[]{}/%", c) != nullptr;
}

bool Number(std::string_view t, double& value) {
  if (!t.empty() && t[0] == '+') t.remove_prefix(1);
  if (t.empty()) return false;
  const auto r = std::from_chars(t.data(), t.data() + t.size(), value);
  return r.ec == std::errc() && r.ptr == t.data() + t.size() && std::isfinite(value);
}

// m × n, as "cm" puts a matrix before the current one.
void Multiply(const double (&m)[6], const double (&n)[6], double (&out)[6]) {
  const double r[6] = {m[0] * n[0] + m[1] * n[2],        m[0] * n[1] + m[1] * n[3],
                       m[2] * n[0] + m[3] * n[2],        m[2] * n[1] + m[3] * n[3],
                       m[4] * n[0] + m[5] * n[2] + n[4], m[4] * n[1] + m[5] * n[3] + n[5]};
  std::copy(r, r + 6, out);
}

bool IsOneOf(std::string_view op, std::initializer_list<std::string_view> ops) {
  return std::find(ops.begin(), ops.end(), op) != ops.end();
}

}  // namespace

TContentLexer::TKind TContentLexer::Next(std::string_view& token) {
  const size_t n = s_.size();
  for (;;) {
    while (i_ < n && Space(s_[i_])) ++i_;
    if (i_ < n && s_[i_] == '%') {
      while (i_ < n && s_[i_] != '\n' && s_[i_] != '\r') ++i_;
      continue;
    }
    break;
  }
  if (i_ >= n) return tkEnd;
  const size_t start = i_;
  auto cut = [&](TKind kind) {
    token = s_.substr(start, i_ - start);
    return kind;
  };
  const char c = s_[i_];
  if (c == '(') {
    for (int depth = 0; i_ < n; ++i_) {
      if (s_[i_] == '\\') {
        ++i_;
      } else if (s_[i_] == '(') {
        ++depth;
      } else if (s_[i_] == ')' && --depth == 0) {
        ++i_;
        break;
      }
    }
    return cut(tkString);
  }
  if (c == '<' || c == '>') {
    if (i_ + 1 < n && s_[i_ + 1] == c) {
      i_ += 2;
      return cut(tkOther);
    }
    if (c == '>') return ++i_, cut(tkOther);
    while (i_ < n && s_[i_] != '>') ++i_;
    if (i_ < n) ++i_;
    return cut(tkString);
  }
  if (c == '/') {
    for (++i_; i_ < n && !Space(s_[i_]) && !Delimiter(s_[i_]);) ++i_;
    return cut(tkName);
  }
  if (Delimiter(c)) return ++i_, cut(tkOther);
  while (i_ < n && !Space(s_[i_]) && !Delimiter(s_[i_])) ++i_;
  double value = 0;
  return cut(Number(s_.substr(start, i_ - start), value) ? tkNumber : tkOperator);
}

void TContentLexer::SkipInlineData() {
  // The data ends at "EI" between white space (or at the content's end):
  // inside the data those bytes are rare enough that readers take them so.
  const size_t n = s_.size();
  if (i_ < n) ++i_;  // the one white-space byte after "ID"
  for (; i_ + 1 < n; ++i_)
    if (s_[i_] == 'E' && s_[i_ + 1] == 'I' && (i_ == 0 || Space(s_[i_ - 1])) &&
        (i_ + 2 == n || Space(s_[i_ + 2]))) {
      i_ += 2;
      return;
    }
  i_ = n;
}

TMarkScanner::TMarkScanner(const double* media) {
  if (!media) return;
  hasMedia_ = true;
  media_[0] = std::min(media[0], media[2]);
  media_[1] = std::min(media[1], media[3]);
  media_[2] = std::max(media[0], media[2]);
  media_[3] = std::max(media[1], media[3]);
}

void TMarkScanner::Page(std::string_view content, TContentNames& names) {
  bool painted = false;
  Run(content, &names, TState{}, 0, painted);
}

void TMarkScanner::Appearance(const TContentForm& appearance) {
  bool painted = false;
  DrawForm(appearance, TState{}, 0, painted);
  if (painted) marks_ = true;
}

bool TMarkScanner::Covers(const double (&rect)[4], const double (&m)[6]) const {
  if (!hasMedia_) return false;
  // Only a rectangle kept upright (or turned by quarter turns) covers the
  // page without a corner left out.
  const bool upright = std::fabs(m[1]) < 1e-9 && std::fabs(m[2]) < 1e-9;
  const bool quarter = std::fabs(m[0]) < 1e-9 && std::fabs(m[3]) < 1e-9;
  if (!upright && !quarter) return false;
  double x1 = INFINITY, y1 = INFINITY, x2 = -INFINITY, y2 = -INFINITY;
  for (const auto& [u, v] :
       {std::pair{rect[0], rect[1]}, {rect[2], rect[1]}, {rect[0], rect[3]}, {rect[2], rect[3]}}) {
    const double x = m[0] * u + m[2] * v + m[4], y = m[1] * u + m[3] * v + m[5];
    x1 = std::min(x1, x), y1 = std::min(y1, y), x2 = std::max(x2, x), y2 = std::max(y2, y);
  }
  const double dx = (media_[2] - media_[0]) * kFullPageTolerance,
               dy = (media_[3] - media_[1]) * kFullPageTolerance;
  return x1 <= media_[0] + dx && y1 <= media_[1] + dy && x2 >= media_[2] - dx && y2 >= media_[3] - dy;
}

void TMarkScanner::DrawImage(const TState& state, bool opaque, bool& painted) {
  painted = true;
  // Whatever was drawn before lies under it, unless it shows through.
  static constexpr double kUnitSquare[4] = {0, 0, 1, 1};
  if (opaque && !state.SeeThrough && !state.Clipped && Covers(kUnitSquare, state.Ctm)) marks_ = false;
}

void TMarkScanner::DrawForm(const TContentForm& form, const TState& state, int depth, bool& painted) {
  if (depth >= kMaxFormNesting || ++formDraws_ > kMaxFormDraws) {
    unreadable_ = true;
    return;
  }
  // A form that draws itself draws nothing more.
  if (!form.Content || !open_.insert(form.Id).second) return;
  TState inner = state;
  Multiply(form.Matrix, state.Ctm, inner.Ctm);
  // What a form draws is clipped to its box: an image in it covers the
  // page only where the box does.
  if (!form.HasBBox || !Covers(form.BBox, inner.Ctm)) inner.Clipped = true;
  Run(*form.Content, form.Names.get(), inner, depth + 1, painted);
  open_.erase(form.Id);
}

void TMarkScanner::Run(std::string_view content, TContentNames* names, TState state, int depth,
                       bool& painted) {
  bytes_ += content.size();
  if (unreadable_ || bytes_ > kMaxScannedContentBytes) {
    unreadable_ = true;
    return;
  }
  std::vector<TState> saved;
  size_t unsaved = 0;
  // The operands of the operator to come: its numbers (the last six) and
  // its name.
  double numbers[6] = {};
  int count = 0;
  std::string_view name;
  bool clipping = false;
  auto mark = [&] {
    marks_ = true;
    painted = true;
  };
  TContentLexer lexer(content);
  for (;;) {
    std::string_view token;
    const TContentLexer::TKind kind = lexer.Next(token);
    // Once the page counts as unreadable nothing more is to be learnt, and
    // each form drawn after would still be decoded.
    if (kind == TContentLexer::tkEnd || unreadable_) break;
    if (kind == TContentLexer::tkNumber) {
      std::copy(numbers + 1, numbers + 6, numbers);
      Number(token, numbers[5]);
      count = std::min(count + 1, 6);
      continue;
    }
    if (kind == TContentLexer::tkName) name = token;
    if (kind != TContentLexer::tkOperator) continue;
    const std::string_view op = token;
    if (op == "q") {
      if (saved.size() < kMaxSavedStates)
        saved.push_back(state);
      else
        ++unsaved;
    } else if (op == "Q") {
      if (unsaved > 0) {
        --unsaved;
      } else if (!saved.empty()) {
        state = saved.back();
        saved.pop_back();
      }
    } else if (op == "cm" && count == 6) {
      Multiply(numbers, state.Ctm, state.Ctm);
    } else if (op == "Tr" && count >= 1) {
      state.TextMode = numbers[5] >= 0 && numbers[5] <= 7 ? static_cast<int>(numbers[5]) : 0;
    } else if (IsOneOf(op, {"Tj", "TJ", "'", "\""})) {
      // Modes 3 and 7 paint nothing; 4 to 7 add the glyphs to the clip.
      if (state.TextMode != 3 && state.TextMode != 7) mark();
      if (state.TextMode >= 4) state.Clipped = true;
    } else if (op == "W" || op == "W*") {
      clipping = true;
    } else if (IsOneOf(op, {"S", "s", "f", "F", "f*", "B", "B*", "b", "b*", "n"})) {
      if (op != "n") mark();
      if (clipping) state.Clipped = true;
      clipping = false;
    } else if (op == "sh") {
      mark();
    } else if (op == "gs" && !name.empty()) {
      if (!names || names->SeeThroughState(name)) state.SeeThrough = true;
    } else if (op == "BI") {
      // The image's entries, then its data. A stencil mask paints only
      // where its samples say, and lets the rest show.
      std::string_view t, key;
      bool opaque = true;
      for (TContentLexer::TKind k; (k = lexer.Next(t)) != TContentLexer::tkEnd;) {
        if (k == TContentLexer::tkOperator && t == "ID") break;
        if ((key == "/IM" || key == "/ImageMask") && t == "true") opaque = false;
        key = k == TContentLexer::tkName ? t : std::string_view{};
      }
      lexer.SkipInlineData();
      DrawImage(state, opaque, painted);
    } else if (op == "Do" && names && !name.empty()) {
      TContentForm form;
      const TContentNames::TKind drawn = names->XObject(name, form);
      switch (drawn) {
        case TContentNames::nkImage:
        case TContentNames::nkSeeThroughImage:
          DrawImage(state, drawn == TContentNames::nkImage, painted);
          break;
        case TContentNames::nkForm:
          DrawForm(form, state, depth, painted);
          break;
        case TContentNames::nkUnreadable:
          unreadable_ = true;
          break;
        case TContentNames::nkNothing:
          break;
      }
    }
    count = 0;
    name = {};
  }
}

// Whether page content draws an image: an XObject (an image, or a form that
// may hold one) or an inline image, with strings, names and comments passed
// over.
bool DrawsImages(std::string_view content) {
  TContentLexer lexer(content);
  std::string_view token;
  for (TContentLexer::TKind kind; (kind = lexer.Next(token)) != TContentLexer::tkEnd;)
    if (kind == TContentLexer::tkOperator && (token == "Do" || token == "BI")) return true;
  return false;
}

}  // namespace converter
