/*
 * Parses one line of tuning text per ParseLine call with a Boost.Spirit classic grammar whose
 * semantic actions fill the loader's pending path, format and values. A value line ends in
 * CommitLeaf, which adds a leaf under m_Root. A % line expands an existing node, and a (path) line
 * records the pending selection. Lines starting with \, / or ; are comments. The pending path,
 * format and values are reset at the start of each line and after each commit.
 */
#include "TuningControl/TuningStructLoader.h"

#include <boost/spirit/include/classic_chset.hpp>
#include <boost/spirit/include/classic_core.hpp>
#include <boost/spirit/include/classic_position_iterator.hpp>

#include "TuningControl/TuningLog.h"
#include "TuningControl/TuningNumber.h"

using CStructLoader = TuningControl::CStructLoader;

namespace {

namespace sc = boost::spirit::classic;
using PositionIterator = sc::position_iterator<const char*>;

// After the last field of a value line only white space may follow. Anything
// else is reported from just after the last token read and then ignored, so
// the line still counts as matched.
struct EndCheckParser : public sc::parser<EndCheckParser> {
    typedef EndCheckParser self_t;

    explicit EndCheckParser(CStructLoader* loader) : m_Loader(loader) {}

    template <typename ScannerT>
    typename sc::parser_result<self_t, ScannerT>::type parse(ScannerT const& scan) const {
        typename ScannerT::iterator_t save = scan.first;
        // at_end of this skipping scanner passes over white space, so only other text is reported.
        // scan.first is then put back and the match is empty, so nothing is consumed. ParseLine
        // checks only info.hit, not a full match.
        if (scan.at_end()) return scan.empty_match();
        const sc::file_position& position = save.get_position();
        m_Loader->ReportTrailingText(position.file, static_cast<unsigned>(position.line),
                                     static_cast<unsigned>(position.column));
        scan.first = save;
        return scan.empty_match();
    }

    CStructLoader* m_Loader;
};

struct LineGrammar : public sc::grammar<LineGrammar> {
    explicit LineGrammar(CStructLoader* loader) : m_Loader(loader) {}

    template <typename ScannerT>
    struct definition {
        explicit definition(LineGrammar const& self) {
            CStructLoader* L = self.m_Loader;
            auto text = [](auto first, auto last) { return std::string(first, last); };

            auto setCommented = [L](auto&&...) { L->SetCommented(); };
            auto addPathPart = [L, text](auto first, auto last) { L->AddPathPart(text(first, last)); };
            auto setVector = [L](auto&&...) { L->SetVector(); };
            auto addValue = [L](double v) { L->AddValue(TuningNumber::ToFloat(v)); };
            // The word "inf" stands in for a first value; it reads as 0.
            auto addInf = [L](auto&&...) { L->AddValue(0.0f); };
            auto setStep = [L](double v) { L->SetStep(TuningNumber::ToFloat(v)); };
            auto setMin = [L](double v) { L->SetMin(TuningNumber::ToFloat(v)); };
            auto setMax = [L](double v) { L->SetMax(TuningNumber::ToFloat(v)); };
            auto setType = [L, text](auto first, auto last) { L->SetType(text(first, last)); };
            auto setPrecision = [L](int v) { L->SetPrecision(v); };
            auto setEnumName = [L, text](auto first, auto last) { L->SetEnumName(text(first, last)); };
            auto addEnumEntry = [L](double v) { L->AddEnumEntry(TuningNumber::ToFloat(v)); };
            auto commitLeaf = [L](auto&&...) { L->CommitLeaf(); };
            auto clearPath = [L](auto&&...) { L->ClearPath(); };
            auto markExpanded = [L](auto&&...) { L->MarkExpanded(); };
            auto setSelection = [L](auto&&...) { L->SetSelection(); };

            // A name is made of letters, digits and _ in any order and is read without skipping,
            // so 2D is a valid path part. An identifier may not start with a digit.
            name = sc::lexeme_d[+(sc::range_p('a', 'z') | sc::range_p('A', 'Z') | sc::range_p('0', '9') |
                                  sc::ch_p('_'))];
            identifier = sc::lexeme_d[(sc::range_p('a', 'z') | sc::range_p('A', 'Z') | sc::ch_p('_')) >>
                                      *(sc::range_p('a', 'z') | sc::range_p('A', 'Z') |
                                        sc::range_p('0', '9') | sc::ch_p('_'))];
            // Each name is pushed onto the pending path as it is read, so a.b.c gives three parts.
            path = name[addPathPart] >> *(sc::ch_p('.') >> name[addPathPart]);
            pathWithVector = path >> !sc::str_p("[]")[setVector];
            // Values are split by ';', and the word inf is taken only as the first value.
            values =
                (sc::real_p[addValue] | sc::str_p("inf")[addInf]) >> *(sc::ch_p(';') >> sc::real_p[addValue]);
            // Either bound may be empty: <, 10> sets only the maximum.
            bounds =
                sc::ch_p('<') >> !sc::real_p[setMin] >> sc::ch_p(',') >> !sc::real_p[setMax] >> sc::ch_p('>');
            // identifier is tried first, so (int) sets the type and (3) sets the precision.
            typeOrPrecision =
                sc::ch_p('(') >> (identifier[setType] | sc::int_p[setPrecision]) >> sc::ch_p(')');
            enumEntry = sc::ch_p('{') >> identifier[setEnumName] >> sc::ch_p('=') >>
                        sc::real_p[addEnumEntry] >> sc::ch_p('}');
            // The fields come in a fixed order. For example, 'a 1 0.1 <0, 1> (int)' reads path a,
            // value 1, step 0.1, bounds 0 and 1, and type int.
            valueLine = (!sc::ch_p('#')[setCommented] >> pathWithVector >> values >> !sc::real_p[setStep] >>
                         !bounds >> !typeOrPrecision >> *enumEntry >> EndCheckParser(L))[commitLeaf];
            // The % clears the pending path and the vector flag, so MarkExpanded sees only this
            // line's path and whether it ends in [].
            expandedLine = (sc::ch_p('%')[clearPath] >> pathWithVector)[markExpanded];
            selectedLine = (sc::ch_p('(') >> path >> sc::ch_p(')'))[setSelection];
            // A line starting with \, / or ; matches whole and adds nothing. A # line is a value
            // line, not a comment.
            commentLine = (sc::ch_p('\\') | sc::ch_p('/') | sc::ch_p(';')) >> *sc::anychar_p;
            line = valueLine | expandedLine | selectedLine | commentLine;
        }

        sc::rule<ScannerT> const& start() const { return line; }

        sc::rule<ScannerT> name, identifier, path, pathWithVector, values, bounds, typeOrPrecision, enumEntry,
            valueLine, expandedLine, selectedLine, commentLine, line;
    };

    CStructLoader* m_Loader;
};

// Joins path parts with dots for messages: {a, b} gives a.b.
std::string JoinPath(const std::vector<std::string>& parts) {
    std::string dotted;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) dotted += '.';
        dotted += parts[i];
    }
    return dotted;
}

}  // namespace

bool CStructLoader::ParseLine(const std::string& line, int mode) {
    // An empty line, or one starting with CR or LF, counts as read without being parsed.
    if (line.empty() || line[0] == '\n' || line[0] == '\r') return true;
    m_LoadMode = mode;
    ResetPending();

    // The grammar is built for this line only; nothing of it outlives the call.
    LineGrammar grammar(this);
    // Reported positions name the file Get and count a tab as 4 columns. Between tokens the
    // skipper passes over space, tab, LF, VT, FF and CR.
    PositionIterator first(line.data(), line.data() + line.size(), "Get");
    first.set_tabchars(4);
    PositionIterator last;
    sc::parse_info<PositionIterator> info = sc::parse(first, last, grammar, sc::chset_p(" \t\n\v\f\r"));
    return info.hit;
}

void CStructLoader::ResetPending() {
    m_PendingFormat.Reset();
    m_PendingValues.clear();
    m_PendingPath.clear();
}

void CStructLoader::SetCommented() {
    // Under LOAD_IGNORE_MARK a # has no effect and hidden stays unset.
    if (m_LoadMode != LOAD_IGNORE_MARK) m_PendingFormat.hidden = true;
}

void CStructLoader::AddPathPart(const std::string& name) { m_PendingPath.push_back(name); }

void CStructLoader::SetVector() { m_PendingFormat.vector = true; }

void CStructLoader::AddValue(float value) {
    // A second value for a plain leaf is reported and the earlier values are dropped, so 'a 1; 2'
    // loads a = 2.
    if (!m_PendingValues.empty() && !m_PendingFormat.vector) {
        TuningLog::Print("Ошибка файла настроек: невекторный параметр содержит более одного значения.\n");
        m_PendingValues.clear();
    }
    m_PendingValues.push_back(value);
}

void CStructLoader::SetStep(float step) {
    // A step of 0.01 gives exponent -2, and 0.05 gives -1, because log10 is truncated toward zero.
    // Steps below 1e-10 give 0.
    m_PendingFormat.stepExponent = TuningNumber::StepExponentFromStep(step);
}

void CStructLoader::SetMin(float value) {
    m_PendingFormat.minimum = value;
    m_PendingFormat.hasMinimum = true;
}

void CStructLoader::SetMax(float value) {
    m_PendingFormat.maximum = value;
    m_PendingFormat.hasMaximum = true;
}

void CStructLoader::SetType(const std::string& word) {
    if (word == "bool") {
        m_PendingFormat.type = TYPE_BOOL;
    } else if (word == "int") {
        m_PendingFormat.type = TYPE_INT;
    } else if (word == "float") {
        m_PendingFormat.type = TYPE_FLOAT;
    } else {
        // An unknown type word is reported, and the leaf falls back to float.
        TuningLog::Print("Ошибка файла настроек: неизвестный тип параметра: %s \n", word.c_str());
        m_PendingFormat.type = TYPE_FLOAT;
    }
}

void CStructLoader::SetPrecision(int precision) { m_PendingFormat.precision = precision; }

// The name waits here until its value arrives in AddEnumEntry, within one {name = value} item.
void CStructLoader::SetEnumName(const std::string& name) { m_PendingEnumName = name; }

void CStructLoader::AddEnumEntry(float value) {
    CEnumItem item;
    item.name = m_PendingEnumName;
    item.value = value;
    m_PendingFormat.enumItems.push_back(item);
}

void CStructLoader::CommitLeaf() {
    // Under LOAD_DROP_COMMENTED a # line adds nothing.
    if (m_LoadMode == LOAD_DROP_COMMENTED && m_PendingFormat.hidden) {
        ResetPending();
        return;
    }
    if (m_PendingPath.size() > kMaxPathParts) {
        TuningLog::Print("Error: tuning parameter path of %u names is too deep\n",
                         static_cast<unsigned>(m_PendingPath.size()));
        ResetPending();
        return;
    }
    // A duplicate path is only reported; AddLeaf is still called with it.
    if (m_Root->FindLeafByPath(m_PendingPath) != nullptr)
        TuningLog::Print("ошибка файла настроек: неуникальное имя параметра ...%s\n",
                         JoinPath(m_PendingPath).c_str());
    m_Root->AddLeaf(m_PendingPath, m_PendingFormat, m_PendingValues);
    ResetPending();
}

void CStructLoader::ClearPath() {
    m_PendingPath.clear();
    m_PendingFormat.vector = false;
}

void CStructLoader::MarkExpanded() {
    CNode* node = nullptr;
    // A path read with [] names a vector leaf and any other path names a branch. A path that finds
    // nothing is ignored.
    if (m_PendingFormat.vector)
        node = m_Root->FindLeafByPath(m_PendingPath);
    else
        node = m_Root->FindBranchByPath(m_PendingPath);
    if (node != nullptr) node->SetExpanded(true);
}

void CStructLoader::SetSelection() { m_PendingSelection = m_PendingPath; }

// The name, line and column come from the position iterator set up in ParseLine.
void CStructLoader::ReportTrailingText(const std::string& name, unsigned line, unsigned column) {
    TuningLog::Print("%s : %s [Line: %u; Column: %u]\n", name.c_str(),
                     "Error: Expected command or object tag", line, column);
}
