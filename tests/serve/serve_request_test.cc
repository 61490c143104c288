// Request targets taken apart: each endpoint and its redirect, the names
// of HAPI 3 and of 2.x and 1.x, and every fault the parser judges with the
// HAPI status code it gets.
#include "serve/serve_request.h"

#include <gtest/gtest.h>

#include <string>

#include "serve/serve_status.h"

namespace {

hapi_request parsed(const std::string& target) {
  hapi_request r;
  parse_request(target.data(), target.size(), &r);
  return r;
}

TEST(ServeRequest, FindsEveryEndpointAndRedirectsTrailingSlashes) {
  struct row {
    const char* target;
    int endpoint;
    const char* location;  // for a redirect
  };
  const row rows[] = {
      {"/hapi", kEndpointLanding, ""},
      {"/hapi/about", kEndpointAbout, ""},
      {"/hapi/capabilities", kEndpointCapabilities, ""},
      {"/hapi/catalog", kEndpointCatalog, ""},
      {"/hapi/info?dataset=a/spectra", kEndpointInfo, ""},
      {"/hapi/%69nfo?dataset=a", kEndpointInfo, ""},  // an escaped letter
      {"/hapi/", kEndpointRedirect, "../hapi"},
      {"/", kEndpointRedirect, "hapi"},
      {"/hapi/info/?dataset=x", kEndpointRedirect, "../info?dataset=x"},
      {"/hapi/catalog/", kEndpointRedirect, "../catalog"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.target);
    const hapi_request q = parsed(r.target);
    EXPECT_EQ(q.code, 0) << q.detail;
    EXPECT_EQ(q.endpoint, r.endpoint);
    EXPECT_EQ(q.location, r.location);
  }
}

TEST(ServeRequest, ReadsTheDataRequestUnderEveryName) {
  const char* const targets[] = {
      "/hapi/data?dataset=out%2Fsc1/spectra&start=2001-03-01T10Z&stop="
      "2001-03-01T11Z&parameters=p11,frame&format=binary&include=header",
      // The names of HAPI 2.x and 1.x, and the keys in another order.
      "/hapi/data?include=header&format=binary&parameters=p11%2Cframe&time."
      "max=2001-03-01T11Z&time.min=2001-03-01T10Z&id=out/sc1/spectra",
      // Empty pieces of the query are nothing.
      "/hapi/data?&dataset=out/sc1/spectra&&start=2001-03-01T10Z&stop=2001-"
      "03-01T11Z&parameters=p11,frame&format=binary&include=header&",
  };
  for (const char* target : targets) {
    SCOPED_TRACE(target);
    const hapi_request q = parsed(target);
    ASSERT_EQ(q.code, 0) << q.detail;
    EXPECT_EQ(q.endpoint, kEndpointData);
    EXPECT_EQ(q.dataset, "out/sc1/spectra");
    EXPECT_EQ(q.start.seconds, 983440800);
    EXPECT_EQ(q.stop.seconds, 983444400);
    EXPECT_EQ(q.parameters, (std::vector<std::string>{"p11", "frame"}));
    EXPECT_EQ(q.format, kFormatBinary);
    EXPECT_EQ(q.header, 1);
  }
  // "parameters=" is every parameter; format and include may be empty.
  const hapi_request q = parsed(
      "/hapi/data?dataset=d&start=2001Z&stop=2002Z&parameters=&format=&"
      "include=");
  ASSERT_EQ(q.code, 0) << q.detail;
  EXPECT_EQ(q.has_parameters, 0);
  EXPECT_TRUE(q.parameters.empty());
  EXPECT_EQ(q.format, kFormatCsv);
  EXPECT_EQ(q.header, 0);
}

TEST(ServeRequest, JudgesEveryFaultWithItsCode) {
  const std::string data = "/hapi/data?dataset=d&";
  const std::string times = "start=2001-03-01Z&stop=2001-03-02Z";
  struct row {
    std::string target;
    int code;
  };
  const row rows[] = {
      {"/hapi/nothing", kHapiBadRequest},
      {"/index.html", kHapiBadRequest},
      {"/hapi/about?x=1", kHapiUnknownKey},
      {"/hapi/capabilities?format=csv", kHapiUnknownKey},
      {"/hapi/info?dataset=d&start=2001Z", kHapiUnknownKey},
      {data + times + "&averagingInterval=5s", kHapiUnknownKey},
      {data + times + "&DATASET=e", kHapiUnknownKey},  // names are exact
      {"/hapi/info", kHapiBadRequest},                 // no dataset
      {"/hapi/data?" + times, kHapiBadRequest},
      {"/hapi/data?dataset=d&stop=2001Z", kHapiBadStart},
      {"/hapi/data?dataset=d&start=2001Z", kHapiBadStop},
      {data + times + "&dataset=e", kHapiBadRequest},  // given twice
      {"/hapi/data?dataset=d&id=d&" + times, kHapiBadRequest},
      {data + "start=2001Z&time.min=2001Z&stop=2002Z", kHapiBadRequest},
      {data + times + "&format", kHapiBadRequest},  // no "="
      {data + times + "&format=%zz", kHapiBadRequest},
      {data + times + "&format=%4", kHapiBadRequest},
      {data + times + "&format=csv%00", kHapiBadRequest},
      {"/hapi/data?dataset=d%0A&" + times, kHapiBadRequest},
      {"/hapi/da%00ta?dataset=d&" + times, kHapiBadRequest},
      {"/hapi/%zz", kHapiBadRequest},
      {data + "start=2001-02-29&stop=2001-03-02", kHapiBadStart},
      {data + "start=9999-99-99&stop=2001-03-02", kHapiBadStart},
      {data + "start=2001-03-01&stop=2001-03-01T24:00:60", kHapiBadStop},
      {data + "start=99999999999999999999999&stop=2002Z", kHapiBadStart},
      {data + "start=2001-03-01+10:00Z&stop=2002Z", kHapiBadStart},
      {data + "start=2001-03-02Z&stop=2001-03-01Z", kHapiStartNotBeforeStop},
      {data + "start=2001-03-02Z&stop=2001-061Z", kHapiStartNotBeforeStop},
      {data + times + "&format=xml", kHapiBadFormat},
      {data + times + "&format=CSV", kHapiBadFormat},
      {data + times + "&include=all", kHapiBadInclude},
      {"/hapi/catalog?depth=some", kHapiBadDepth},
      {"/hapi/info?dataset=d&resolve_references=maybe",
       kHapiBadResolveReferences},
      {"/hapi/data?dataset=d&" + times + "&resolve_references=true",
       kHapiUnknownKey},
      {"/hapi/x_picture?day=x", kHapiBadRequest},
      {"/hapi/x_picture?dataset=d&day=x&size=huge", kHapiBadRequest},
      {"/hapi/info?dataset=" + std::string(kMaxTargetBytes, 'a'),
       kHapiBadRequest},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.target);
    hapi_request q;
    EXPECT_EQ(parse_request(r.target.data(), r.target.size(), &q), -1);
    EXPECT_EQ(q.code, r.code) << q.detail;
    EXPECT_FALSE(q.detail.empty());
    // No part of the request is echoed.
    EXPECT_EQ(q.detail.find("zz"), std::string::npos);
  }
  // A NUL byte in the raw target.
  const std::string nul = std::string("/hapi/info?dataset=d") + '\0' + "x";
  hapi_request q;
  EXPECT_EQ(parse_request(nul.data(), nul.size(), &q), -1);
  EXPECT_EQ(q.code, kHapiBadRequest);
}

TEST(ServeRequest, StatusCodesCarryTheirHttpStatus) {
  const int codes[][2] = {{kHapiOk, 200},
                          {kHapiNoData, 200},
                          {kHapiBadRequest, 400},
                          {kHapiUnknownKey, 400},
                          {kHapiBadStart, 400},
                          {kHapiOutsideDataset, 400},
                          {kHapiUnknownDataset, 404},
                          {kHapiUnknownParameter, 404},
                          {kHapiTooMuchData, 400},
                          {kHapiParameterOrder, 400},
                          {kHapiInternalError, 500}};
  for (const auto& c : codes) {
    SCOPED_TRACE(c[0]);
    EXPECT_EQ(http_status_of(c[0]), c[1]);
  }
  EXPECT_EQ(status_json(kHapiUnknownDataset, ""),
            "{\n  \"HAPI\": \"3.3\",\n  \"status\": {\n    \"code\": 1406,\n"
            "    \"message\": \"Bad request - unknown dataset id\"\n  }\n}\n");
}

}  // namespace
