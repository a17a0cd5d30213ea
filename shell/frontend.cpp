#include "shell/frontend.hpp"

#include "http/file_server.hpp"
#include "shell/notices.hpp"
#include "shell/raised.hpp"
#include "tmpl/load_glob.hpp"

namespace tally::shell {

base::expected<std::shared_ptr<const tmpl::template_set>, std::string> load_frontend_templates(
    mode m, const std::string& directory) {
    auto set = tmpl::load_glob(directory);
    if (!set) return base::unexpected(set.error().text);
    if (m == mode::verbose) {
        std::vector<std::string> names = set->names();
        std::string list;
        for (const std::string& name : names) list += "\t- " + name + "\n";
        notice_templates_loaded(names.size(), list);
    }
    return std::make_shared<const tmpl::template_set>(std::move(*set));
}

handler make_page_handler(mode m, std::shared_ptr<const tmpl::template_set> loaded, std::string directory) {
    return [m, loaded = std::move(loaded), directory = std::move(directory)](context& c) {
        std::shared_ptr<const tmpl::template_set> set = loaded;
        if (m == mode::verbose) {
            auto fresh = tmpl::load_glob(directory);
            if (!fresh) throw raised(fresh.error().text);
            set = std::make_shared<const tmpl::template_set>(std::move(*fresh));
        }
        c.set_status(200);
        c.writer().header().set("Content-Type", "text/html; charset=utf-8");
        // the page is gathered and written at once: what was rendered before a failure still goes out
        std::string page;
        auto rendered = set->execute("index.html", [&page](std::string_view piece) {
            page.append(piece);
            return true;
        });
        if (!page.empty()) {
            if (auto written = c.writer().write(page); !written) {
                c.attach_error(std::move(written.error().text));
                c.abort();
                return;
            }
        }
        if (!rendered) {
            c.attach_error(rendered.error().text);
            c.abort();
        }
    };
}

void mount_static(engine& e, const std::string& prefix, const std::filesystem::path& directory, chain guards) {
    auto files = std::make_shared<const http::file_server>(directory);
    handler serve_static = [files](context& c) {
        // 404 stands unless the file server says otherwise: an empty listing keeps it
        c.set_status(404);
        // opened once: the reply reads the file that this test found
        http::file_server::opened_path file = files->open(c.filepath());
        if (!file.ok()) {
            c.abort();
            return;
        }
        // the route's *filepath is the request's path with the prefix stripped
        files->serve(c.request(), c.filepath(), c.writer(), std::move(file));
    };
    std::string pattern = prefix + "/*filepath";
    e.add_route("GET", pattern, serve_static, "tally::shell::mount_static(serve_static)", guards);
    e.add_route("HEAD", pattern, serve_static, "tally::shell::mount_static(serve_static)", std::move(guards));
}

}  // namespace tally::shell
